// A chat in its own window: finds its session in the kernel's complete list, or says that the
// session is gone. The chat may later replace its session; the window follows it.
import { useEffect, useState } from "react";
import { ChatView } from "../chat";
import { nativeFiles } from "./bridge";
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { Session, SetupStatus } from "../kernel/records";
import { BootLayout } from "./BootScreen";
import { ToastDisplay } from "../ui/Toasts";
import "../ui/theme.css";

type Found = { kind: "loading" } | { kind: "missing" } | { kind: "found"; session: Session };

export function PopoutChat({ client, setup, sessionId }: { client: KernelClient; setup: SetupStatus; sessionId: string }) {
  const [found, setFound] = useState<Found>({ kind: "loading" });

  useEffect(() => {
    let alive = true;
    client.sessions(true).then(
      (list) => {
        const session = Array.isArray(list) ? list.find((s) => s.id === sessionId) : undefined;
        if (alive) setFound(session ? { kind: "found", session } : { kind: "missing" });
      },
      () => alive && setFound({ kind: "missing" }),
    );
    return () => {
      alive = false;
    };
  }, [client, sessionId]);

  if (found.kind === "loading") return null;
  if (found.kind === "missing") {
    return <BootLayout status={t("Este chat ya no existe — ciérrame y abre otro desde la ventana principal.")} />;
  }
  const follow = (session: Session) => setFound({ kind: "found", session });
  return (
    <>
      <div className="app-bg" />
      <div className="app-grain" />
      <div className="popout-chat" data-testid="popout-chat">
        <ChatView
          client={client}
          setup={setup}
          active
          prefill=""
          session={found.session}
          onSessionCreated={follow}
          onSessionReplaced={(_old, session) => follow(session)}
          files={nativeFiles}
        />
      </div>
      <ToastDisplay />
    </>
  );
}

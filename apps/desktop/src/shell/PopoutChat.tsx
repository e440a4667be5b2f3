// A chat in its own window: finds its session in the kernel's complete list, or says that the
// session is gone. The chat may later replace its session; the window follows it.
import { useEffect, useState } from "react";
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { Session } from "../kernel/records";
import { BootLayout } from "./BootScreen";
import { ChatPlaceholder } from "./placeholders";

type Found = { kind: "loading" } | { kind: "missing" } | { kind: "found"; session: Session };

export function PopoutChat({ client, sessionId }: { client: KernelClient; sessionId: string }) {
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
  return <ChatPlaceholder client={client} session={found.session} onSessionChange={(session) => setFound({ kind: "found", session })} />;
}

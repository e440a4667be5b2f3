// The root view in a browser: sign in to the central service, pick one of the user's machines and
// work on it through the service's relay. Company administrators also get their panel here.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import type { SetupStatus } from "../../kernel/records";
import { ToastDisplay } from "../../ui/Toasts";
import { loadSession, setPassword, signIn, signOut, tokenSignIn, type CentralSession } from "../session";
import { listMachines, relayClient, resolvedBaseUrl, SignedOutError, type MachineRecord } from "./machines";
import { MachinesView } from "./MachinesView";
import { PanelView } from "./PanelView";
import { SignInCard } from "./SignInCard";
import "../panels.css";
import "./picker.css";

export interface MachinePickerProps {
  /** Draws the workspace on a chosen machine; `onLeave` brings the picker back. */
  renderWorkspace: (client: KernelClient, setup: SetupStatus, onLeave: () => void) => ReactNode;
}

type View = "panel" | "machines";

const isMember = (s: CentralSession) => s.role === "member";
const firstWord = (name: string) => name.trim().split(/\s+/)[0] ?? "";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export default function MachinePicker({ renderWorkspace }: MachinePickerProps) {
  const base = resolvedBaseUrl();
  const [session, setSession] = useState<CentralSession | null>(() => loadSession());
  const [view, setView] = useState<View>(() => {
    const s = loadSession();
    return s && !isMember(s) ? "panel" : "machines";
  });
  const [machines, setMachines] = useState<MachineRecord[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [prompt, setPrompt] = useState<{ value: string; saving: boolean } | null>(null);
  const [chosen, setChosen] = useState<{ client: KernelClient; setup: SetupStatus } | null>(null);
  const listing = useRef(0);

  const refresh = useCallback(
    async (s: CentralSession) => {
      const seq = ++listing.current;
      try {
        const list = await listMachines(s, base);
        if (seq === listing.current) setMachines(list);
      } catch (e) {
        if (seq !== listing.current) return;
        if (e instanceof SignedOutError) {
          setSession(null);
          setMachines(null);
          setPrompt(null);
          return;
        }
        setError(t("no pude hablar con el central"));
      }
    },
    [base],
  );

  useEffect(() => {
    const s = loadSession();
    if (s) void refresh(s);
  }, [refresh]);

  const signedIn = (s: CentralSession, next: View) => {
    setSession(s);
    setView(next);
    setError(null);
    void refresh(s);
  };

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
    }
  };

  const leave = () => {
    // Signing out here also ends the session on the service: a token left behind on a shared
    // browser would still open the user's machines.
    signOut();
    listing.current++;
    setSession(null);
    setMachines(null);
    setPrompt(null);
    setError(null);
  };

  const work = (m: MachineRecord) =>
    void run(async () => {
      if (!session) return;
      const client = relayClient(base, m.id, session);
      const setup = await client.setupStatus();
      setChosen({ client, setup });
    });

  if (chosen) {
    return <>{renderWorkspace(chosen.client, chosen.setup, () => setChosen(null))}</>;
  }

  let body: ReactNode;
  if (!session) {
    body = (
      <SignInCard
        busy={busy}
        error={error}
        onSignIn={(email, password) =>
          void run(async () => {
            const s = await signIn(email.trim(), password, base);
            signedIn(s, isMember(s) ? "machines" : "panel");
          })
        }
        onTokenSignIn={(token) =>
          void run(async () => {
            const { session: s, mustSetPassword } = await tokenSignIn(token.trim(), base);
            if (mustSetPassword) setPrompt({ value: "", saving: false });
            signedIn(s, "machines");
          })
        }
      />
    );
  } else if (view === "panel" && !isMember(session)) {
    body = <PanelView session={session} greeting={firstWord(session.name)} onMachines={() => setView("machines")} onLeave={leave} />;
  } else {
    body = (
      <MachinesView
        greeting={firstWord(session.name)}
        member={isMember(session)}
        machines={machines}
        error={error}
        busy={busy}
        prompt={prompt}
        onPrompt={(value) => setPrompt((p) => (p ? { ...p, value } : p))}
        onSavePassword={() => {
          if (!prompt) return;
          const value = prompt.value;
          setPrompt({ value, saving: true });
          setError(null);
          setPassword(value).then(
            () => setPrompt(null),
            (e: unknown) => {
              setPrompt({ value, saving: false });
              setError(message(e));
            },
          );
        }}
        onPanel={() => setView("panel")}
        onLeave={leave}
        onWork={work}
      />
    );
  }
  return (
    <div data-testid="machine-picker">
      <div className="app-bg" />
      <div className="app-grain" />
      {body}
      <ToastDisplay />
    </div>
  );
}

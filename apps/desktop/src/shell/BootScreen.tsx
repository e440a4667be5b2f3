// What the desktop window shows until the kernel is ready: the logo, a status line and, after a
// failure, the message, the host's diagnostics and a retry button.
import type { ReactNode } from "react";
import { t } from "../i18n";
import type { BootState } from "./boot";
import { diagnosticsText } from "./diagnostics";
import "../ui/theme.css";
import "./boot.css";

/** The boot layout without the boot's own content: also used by a pop-out chat whose session is gone. */
export function BootLayout({ status, children }: { status: string; children?: ReactNode }) {
  return (
    <>
      <div className="app-bg" />
      <div className="app-grain" />
      <main className="boot-screen">
        <div className="boot-block" data-drag-region="">
          <img className="boot-logo" src="./favicon.svg" alt="" draggable={false} />
          <div className="boot-status" data-testid="boot-status">
            {status}
          </div>
          {children}
        </div>
      </main>
    </>
  );
}

export function BootScreen({ state, onRetry }: { state: Exclude<BootState, { kind: "ready" }>; onRetry: () => void }) {
  if (state.kind === "connecting") return <BootLayout status={state.message} />;
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-error" data-testid="boot-error">
        {state.message}
      </p>
      {state.report && (
        <pre className="boot-diag" data-testid="boot-diag">
          {diagnosticsText(state.report)}
        </pre>
      )}
      <button type="button" className="boot-retry" onClick={onRetry}>
        {t("Reintentar")}
      </button>
    </BootLayout>
  );
}

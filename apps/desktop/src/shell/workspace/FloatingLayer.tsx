// The floating layer in the bottom right corner: approval cards of chats that are not on screen,
// then the toasts.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import type { ApprovalDecision } from "../../kernel/records";
import type { FloatingApproval } from "./derive";
import { WarningIcon } from "./icons";
import { subscribeToasts, TOAST_LIFETIME_MS, type Toast } from "./toast";

/** Shows the page's toasts while mounted; each lives 4200 ms. */
export function useToasts(): Toast[] {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const stop = subscribeToasts((toast) => {
      setToasts((list) => [...list, toast]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setToasts((list) => list.filter((x) => x.id !== toast.id));
      }, TOAST_LIFETIME_MS);
      timers.add(timer);
    });
    return () => {
      stop();
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);
  return toasts;
}

export function ToastList({ toasts }: { toasts: readonly Toast[] }) {
  return (
    <>
      {toasts.map((toast) => (
        <div key={toast.id} className={toast.kind === "err" ? "toast toast-err" : "toast"} role={toast.kind === "err" ? "alert" : "status"} data-testid="toast">
          {toast.msg}
        </div>
      ))}
    </>
  );
}

/** A toast display for screens that have no floating layer of their own (onboarding). */
export function ToastDisplay() {
  const toasts = useToasts();
  return (
    <div className="floating-layer">
      <ToastList toasts={toasts} />
    </div>
  );
}

interface Props {
  approvals: readonly FloatingApproval[];
  deciding: ReadonlySet<string>;
  onDecide: (card: FloatingApproval, decision: ApprovalDecision) => void;
}

export function FloatingLayer({ approvals, deciding, onDecide }: Props) {
  const toasts = useToasts();
  return (
    <div className="floating-layer">
      {approvals.map((card) => {
        const busy = deciding.has(card.approvalId);
        return (
          <div className="floating-approval" key={card.approvalId} data-testid="floating-approval" data-session={card.sessionId}>
            <div className="floating-approval-head">
              <WarningIcon size={16} />
              <span>{t("Kelo quiere ejecutar una acción")}</span>
            </div>
            <pre className="floating-approval-risk mono">{card.risk}</pre>
            <div className="floating-approval-actions">
              <button type="button" className="btn btn-accent btn-small" disabled={busy} onClick={() => onDecide(card, "allow")}>
                {t("Aprobar")}
              </button>
              <button type="button" className="btn btn-small" disabled={busy} onClick={() => onDecide(card, "deny")}>
                {t("Rechazar")}
              </button>
            </div>
          </div>
        );
      })}
      <ToastList toasts={toasts} />
    </div>
  );
}

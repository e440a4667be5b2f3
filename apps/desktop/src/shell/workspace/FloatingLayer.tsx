// The floating layer in the bottom right corner: approval cards of chats that are not on screen,
// then the toasts.
import { t } from "../../i18n";
import type { ApprovalDecision } from "../../kernel/records";
import { WarningIcon } from "../../ui/icons";
import { ToastList, useToasts } from "../../ui/Toasts";
import type { FloatingApproval } from "./derive";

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

// The floating layer in the bottom right corner: approval cards of chats that are not on screen,
// then the toasts. Only the cards go inert behind the open drawer (the forwarded ref is theirs):
// the toasts and the announcement of a new card must still reach a screen reader.
import { forwardRef, useEffect, useLayoutEffect, useRef, useState } from "react";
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

export const FloatingLayer = forwardRef<HTMLDivElement, Props>(function FloatingLayer({ approvals, deciding, onDecide }, ref) {
  const toasts = useToasts();
  const layer = useRef<HTMLDivElement | null>(null);
  // The card whose button the user pressed: when it goes, the keyboard goes on to the next card,
  // or else to that chat in the list.
  const decidedHere = useRef<FloatingApproval | null>(null);
  useLayoutEffect(() => {
    const card = decidedHere.current;
    if (!card || approvals.some((a) => a.approvalId === card.approvalId)) return;
    decidedHere.current = null;
    if (document.activeElement !== document.body && document.activeElement !== null) return;
    const next = layer.current?.querySelector<HTMLElement>(".floating-approval button:not(:disabled)");
    const row = document.querySelector<HTMLElement>(`.side-row[data-session="${CSS.escape(card.sessionId)}"] .side-row-main`);
    (next ?? row)?.focus();
  }, [approvals]);
  // A card appears without the user asking: say so once per approval, in words.
  const announcedIds = useRef(new Set<string>());
  const [announcements, setAnnouncements] = useState<{ id: string; text: string }[]>([]);
  useEffect(() => {
    const fresh = approvals.filter((a) => !announcedIds.current.has(a.approvalId));
    if (fresh.length === 0) return;
    for (const a of fresh) announcedIds.current.add(a.approvalId);
    setAnnouncements((list) => [...list, ...fresh.map((a) => ({ id: a.approvalId, text: `${t("Kelo quiere ejecutar una acción")}: ${a.risk}` }))].slice(-3));
  }, [approvals]);
  const decide = (card: FloatingApproval, decision: ApprovalDecision) => {
    decidedHere.current = card;
    onDecide(card, decision);
  };
  return (
    <div className="floating-layer">
      <div
        className="floating-cards"
        ref={(el) => {
          layer.current = el;
          if (typeof ref === "function") ref(el);
          else if (ref) ref.current = el;
        }}
      >
        {approvals.map((card) => {
          const busy = deciding.has(card.approvalId);
          return (
            <div
              className="floating-approval"
              key={card.approvalId}
              data-testid="floating-approval"
              data-session={card.sessionId}
              role="group"
              aria-label={t("Kelo quiere ejecutar una acción")}
            >
              <div className="floating-approval-head">
                <WarningIcon size={16} />
                <span>{t("Kelo quiere ejecutar una acción")}</span>
              </div>
              <pre className="floating-approval-risk mono">{card.risk}</pre>
              <div className="floating-approval-actions">
                <button type="button" className="btn btn-accent btn-small" disabled={busy} onClick={() => decide(card, "allow")}>
                  {t("Aprobar")}
                </button>
                <button type="button" className="btn btn-small" disabled={busy} onClick={() => decide(card, "deny")}>
                  {t("Rechazar")}
                </button>
              </div>
            </div>
          );
        })}
      </div>
      <div className="sr-only" role="log" aria-live="polite" data-testid="floating-announcer">
        {announcements.map((a) => (
          <p key={a.id}>{a.text}</p>
        ))}
      </div>
      <ToastList toasts={toasts} />
    </div>
  );
});

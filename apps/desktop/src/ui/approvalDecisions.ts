// Answering an approval, the same wherever its card is shown (the chat's timeline, the
// workspace's floating cards): one decision per approval on its way at a time, and a failure
// told as a toast.
import { t } from "../i18n";
import { errorMessage, isKernelError } from "../kernel/errors";
import type { ApprovalDecision } from "../kernel/records";

export type ToastFn = (message: string, kind?: "info" | "err") => void;

export interface DecisionDeps {
  resolve(approvalId: string, decision: ApprovalDecision): Promise<unknown>;
  toast: ToastFn;
  /** The approvals whose decision is on its way, as the caller keeps them. */
  deciding(): ReadonlySet<string>;
  setDeciding(next: ReadonlySet<string>): void;
}

/** What a failed decision tells the user. */
export function decisionFailureText(e: unknown): string {
  // Only a refusal from the kernel means the question is gone; anything else is its own story.
  const refused = isKernelError(e) && e.status >= 400 && e.status < 500;
  return refused ? t("Esa aprobación ya expiró") : errorMessage(e);
}

/**
 * Sends `decision` unless one for this approval is already on its way. Resolves true when the
 * kernel took it; a failure has been toasted by then.
 */
export async function decideApproval(approvalId: string, decision: ApprovalDecision, deps: DecisionDeps): Promise<boolean> {
  if (deps.deciding().has(approvalId)) return false;
  deps.setDeciding(new Set(deps.deciding()).add(approvalId));
  try {
    await deps.resolve(approvalId, decision);
    return true;
  } catch (e) {
    deps.toast(decisionFailureText(e), "err");
    return false;
  } finally {
    const next = new Set(deps.deciding());
    next.delete(approvalId);
    deps.setDeciding(next);
  }
}

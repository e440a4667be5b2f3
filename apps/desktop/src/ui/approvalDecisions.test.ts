import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { KernelError } from "../kernel/errors";
import { decideApproval, type DecisionDeps } from "./approvalDecisions";

beforeEach(() => setLang("es"));

function rig(answer: () => Promise<unknown>) {
  let deciding: ReadonlySet<string> = new Set();
  const seen: string[][] = [];
  const toasts: [string, string | undefined][] = [];
  const sent: string[] = [];
  const deps: DecisionDeps = {
    resolve: (id, decision) => {
      sent.push(`${id}:${decision}`);
      return answer();
    },
    toast: (m, k) => toasts.push([m, k]),
    deciding: () => deciding,
    setDeciding: (next) => {
      deciding = next;
      seen.push([...next]);
    },
  };
  return { deps, seen, toasts, sent, deciding: () => deciding };
}

describe("deciding an approval", () => {
  it("sends once while a decision is on its way, and clears the approval when it is answered", async () => {
    let answer!: () => void;
    const r = rig(() => new Promise<void>((resolve) => (answer = resolve)));
    const first = decideApproval("ap1", "allow", r.deps);
    const second = decideApproval("ap1", "deny", r.deps);
    expect([...r.deciding()]).toEqual(["ap1"]);
    expect(await second).toBe(false);
    answer();
    expect(await first).toBe(true);
    expect(r.sent).toEqual(["ap1:allow"]);
    expect(r.seen).toEqual([["ap1"], []]);
    expect(r.toasts).toEqual([]);
  });

  it.each([
    ["the kernel no longer knows it", new KernelError(404, "approval_not_found", "no existe"), "Esa aprobación ya expiró"],
    ["the kernel refuses it", new KernelError(409, "approval_resolved", "ya resuelta"), "Esa aprobación ya expiró"],
    ["the kernel cannot be reached", new KernelError(0, "kernel_unreachable", "no pude hablar con el kernel"), "no pude hablar con el kernel"],
    ["the kernel fails", new KernelError(500, "error", "se rompió algo"), "se rompió algo"],
    ["the host fails with a string", "sin red", "sin red"],
  ])("toasts when %s, and lets the approval be answered again", async (_name, error, text) => {
    const r = rig(() => Promise.reject(error));
    expect(await decideApproval("ap1", "allow", r.deps)).toBe(false);
    expect(r.toasts).toEqual([[text, "err"]]);
    expect(r.deciding().size).toBe(0);
  });
});

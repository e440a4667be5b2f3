import { describe, expect, it } from "vitest";
import { Announcer } from "./announce";
import type { TimelineItem } from "./timeline";

const reply = (id: string, text: string, streaming = false): TimelineItem => ({ kind: "assistant", id, text, streaming });
const approval = (id: string, decision?: "allow"): TimelineItem => ({ kind: "approval", id, approvalId: id, risk: `risk ${id}`, input: {}, tool: "Bash", decision });

describe("Announcer", () => {
  it("reads a reply out once, when it finishes, and never its deltas", () => {
    const a = new Announcer();
    expect(a.update("s", { items: [], running: true })).toEqual([]);
    expect(a.update("s", { items: [reply("1", "Ho", true)], running: true })).toEqual([]);
    expect(a.update("s", { items: [reply("1", "Hola", true)], running: true })).toEqual([]);
    expect(a.update("s", { items: [reply("1", "Hola")], running: false })).toEqual([{ kind: "reply", text: "Hola", error: undefined }]);
    expect(a.update("s", { items: [reply("1", "Hola")], running: false })).toEqual([]);
  });

  it("keeps quiet about the history of a chat being opened, but not about approvals still waiting", () => {
    const a = new Announcer();
    const history = [reply("1", "vieja"), approval("2", "allow"), approval("3")];
    expect(a.update("s", { items: history, running: false })).toEqual([{ kind: "approval", risk: "risk 3" }]);
    // A reply finished in one burst after the user sent something is news.
    expect(a.update("s", { items: [...history, reply("4", "nueva")], running: true })).toEqual([
      { kind: "reply", text: "nueva", error: undefined },
    ]);
  });

  it("starts afresh for another session, and reads out the chat's own failures at once", () => {
    const a = new Announcer();
    a.update("s", { items: [], running: true });
    const failed: TimelineItem = { kind: "assistant", id: "x", text: "sin red", streaming: false, error: "request_failed" };
    expect(a.update("t", { items: [reply("1", "antigua"), failed], running: false })).toEqual([
      { kind: "reply", text: "sin red", error: "request_failed" },
    ]);
  });
});

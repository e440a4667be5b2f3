import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import {
  addError,
  addNotice,
  addUserMessage,
  applyEvent,
  applyEvents,
  emptyTimeline,
  flush,
  pairTurn,
  pinNotice,
  type Timeline,
  type TimelineItem,
} from "./timeline";

// The texts below are the Spanish sources.
beforeEach(() => setLang("es"));

// Envelope builders in the kernel's shape.
let seq = 0;
const ev = (type: string, payload: unknown, extra: Record<string, unknown> = {}) => ({
  seq: ++seq,
  ts: 0,
  sessionId: "s1",
  type,
  payload,
  ...extra,
});
const delta = (text: unknown) => ev("message.delta", { text });
const started = (text: string, attachments?: unknown, turnId = "t1") => ev("turn.started", { input: { text, attachments } }, { turnId });
const queued = (text: string, turnId: string) => ev("turn.queued", { input: { text }, position: 1 }, { turnId });
const toolStarted = (tool: string, callId?: string) => ev("tool.started", { tool, input: {}, callId });
const toolDone = (tool: string | undefined, ok: boolean, callId?: string, summary?: string) =>
  ev("tool.completed", { tool, ok, callId, summary });

/** Items without their keys, for comparing what is shown. */
function shape(s: Timeline): Omit<TimelineItem, "id">[] {
  return s.items.map(({ id: _id, ...rest }) => rest);
}

function run(events: unknown[], from: Timeline = emptyTimeline()): Timeline {
  return flush(applyEvents(from, events).timeline);
}

describe("confirming the user's messages", () => {
  it("without a known turn id, clears the pending mark of the same text and keeps the turn's id, and adds an item for other text", () => {
    let s = addUserMessage(emptyTimeline(), "hola");
    s = run([started("hola")], s);
    expect(shape(s)).toEqual([{ kind: "user", text: "hola", turnId: "t1" }]);
    expect(s.running).toBe(true);

    let changed = addUserMessage(emptyTimeline(), "hola");
    changed = run([started("hola (reworded)")], changed);
    expect(shape(changed)).toEqual([
      { kind: "user", text: "hola", pending: true },
      { kind: "user", text: "hola (reworded)" },
    ]);
  });

  it("clears the later of two pending items with the same text first", () => {
    let s = addUserMessage(addUserMessage(emptyTimeline(), "x"), "x");
    s = run([started("x")], s);
    expect(shape(s)).toEqual([
      { kind: "user", text: "x", pending: true },
      { kind: "user", text: "x", turnId: "t1" },
    ]);
  });

  /** Two bubbles of the same text, the first paired with turn t1 when `paired`. */
  function twoSame(paired: boolean) {
    const s = addUserMessage(addUserMessage(emptyTimeline(), "x"), "x");
    const [first, second] = s.items.map((it) => it.id);
    return { s: paired ? pairTurn(s, first, "t1") : s, first, second };
  }
  const marks = (s: Timeline) => s.items.map((it) => it.kind === "user" && { pending: !!it.pending, steered: !!it.steered, turnId: it.turnId });

  it("confirms the bubble paired with the turn's id, whatever bubble of that text is later", () => {
    const { s } = twoSame(true);
    expect(marks(run([started("x")], s))).toEqual([
      { pending: false, steered: false, turnId: "t1" },
      { pending: true, steered: false, turnId: undefined },
    ]);
    // Another turn of the same text (from elsewhere), or a steer of it, leaves a bubble waiting
    // for its own turn alone.
    const other = run([started("x", undefined, "t9"), ev("turn.steered", { text: "x" })], pairTurn(addUserMessage(emptyTimeline(), "x"), "l1", "t1"));
    expect(shape(other)).toEqual([
      { kind: "user", text: "x", pending: true, turnId: "t1" },
      { kind: "user", text: "x" },
      { kind: "user", text: "x", steered: true },
    ]);
  });

  it("moves the marks to the right bubble when the turn's events came before its id", () => {
    const { s, first, second } = twoSame(false);
    // The start confirms the later bubble by its text; then the id says it was the first one's.
    let t = run([started("x")], s);
    t = pairTurn(t, first, "t1");
    expect(marks(t)).toEqual([
      { pending: false, steered: false, turnId: "t1" },
      { pending: true, steered: false, turnId: undefined },
    ]);
    expect(t.items.map((it) => it.id)).toEqual([first, second]);
    // The second one was handed to the running turn, and its event finds it.
    t = run([ev("turn.steered", { text: "x" })], t);
    expect(marks(t)[1]).toEqual({ pending: false, steered: true, turnId: undefined });
    expect(t.waiting).toBe(0);
    // Pairing again, or an item that is not a user's, changes nothing.
    expect(pairTurn(t, first, "t1")).toBe(t);
    expect(pairTurn(t, "nope", "t2")).toBe(t);
  });

  it("marks queued with the turn id, then plain when the queued turn starts", () => {
    let s = addUserMessage(emptyTimeline(), "second");
    s = run([queued("second", "t2")], s);
    expect(shape(s)).toEqual([{ kind: "user", text: "second", queued: true, turnId: "t2" }]);
    s = run([started("second", undefined, "t2")], s);
    expect(shape(s)).toEqual([{ kind: "user", text: "second", turnId: "t2" }]);
  });

  it("adds items for turns it never sent, with attachment names", () => {
    const s = run([
      started("from the phone", [{ path: "/a/b.png", name: "b.png" }, { name: 7 }, null]),
      queued("later", "t9"),
      ev("turn.steered", { text: "faster" }),
    ]);
    expect(shape(s)).toEqual([
      { kind: "user", text: "from the phone", attachments: ["b.png", "7"] },
      { kind: "user", text: "later", queued: true, turnId: "t9" },
      { kind: "user", text: "faster", steered: true },
    ]);
  });

  it("marks a pending message steered when the kernel hands it to the running turn", () => {
    let s = run([started("go")], addUserMessage(emptyTimeline(), "go"));
    s = addUserMessage(s, "also this");
    s = run([ev("turn.steered", { text: "also this" })], s);
    expect(shape(s).at(-1)).toEqual({ kind: "user", text: "also this", steered: true });
  });

  it("marks the queued message of an interrupted or failed turn as never run", () => {
    let s = addUserMessage(addUserMessage(emptyTimeline(), "a"), "b");
    s = run([started("a"), queued("b", "t2"), ev("turn.interrupted", {}, { turnId: "t2" })], s);
    expect(shape(s)).toEqual([
      { kind: "user", text: "a", turnId: "t1" },
      { kind: "user", text: "b", turnId: "t2", failed: true },
    ]);
  });
});

describe("streamed text", () => {
  it("gathers deltas in the buffer until a flush, then extends one bubble", () => {
    const applied = applyEvents(emptyTimeline(), [delta("Hel"), delta("lo"), delta(undefined), delta(3)]);
    expect(applied.timeline.items).toEqual([]);
    expect(applied.timeline.buffer).toBe("Hello3");
    const s = flush(applied.timeline);
    expect(shape(s)).toEqual([{ kind: "assistant", text: "Hello3", streaming: true }]);
    expect(s.buffer).toBe("");
    // A second frame extends the same item.
    const more = run([delta(" world")], s);
    expect(shape(more)).toEqual([{ kind: "assistant", text: "Hello3 world", streaming: true }]);
    expect(more.items[0].id).toBe(s.items[0].id);
  });

  it("flushes before any other event, so a tool between two pieces of text splits the bubble in order", () => {
    const s = run([delta("a"), delta("b"), toolStarted("Bash", "c1"), delta("c"), toolDone("Bash", true, "c1"), delta("d")]);
    expect(shape(s)).toEqual([
      { kind: "assistant", text: "ab", streaming: true },
      { kind: "tool", tool: "Bash", running: false, ok: true, callId: "c1" },
      { kind: "assistant", text: "cd", streaming: true },
    ]);
  });

  it("keeps a flush without buffered text from changing anything", () => {
    const s = run([delta("x")]);
    expect(flush(s)).toBe(s);
    expect(applyEvents(s, []).timeline).toBe(s);
  });

  it("leaves unchanged items as the same objects, so rows can be memoised", () => {
    const s = run([started("q"), toolStarted("Read"), toolDone("Read", true), delta("answer")]);
    const next = run([delta(" more")], s);
    expect(next.items.slice(0, -1).every((it, i) => it === s.items[i])).toBe(true);
    expect(next.items.at(-1)).not.toBe(s.items.at(-1));
  });

  it("uses the completed text only when nothing was streamed", () => {
    const streamed = run([delta("partial"), ev("message.completed", { text: "FULL" })]);
    expect(shape(streamed)).toEqual([{ kind: "assistant", text: "partial", streaming: false }]);

    const empty = run([ev("message.completed", { text: "FULL" })]);
    expect(empty.items).toEqual([]);
  });
});

describe("tool items", () => {
  it.each<[string, unknown[], boolean[]]>([
    // [case, completion events after three starts, which of the three are still running]
    ["by call id, whatever the name", [toolDone("Other", true, "c1")], [false, true, true]],
    ["by name when there is no call id: the last running one of that name", [toolDone("Read", true)], [true, true, false]],
    ["by name when the call id matches nothing", [toolDone("Bash", true, "nope")], [true, false, true]],
    ["the last running one when neither matches", [toolDone("Grep", true, "nope")], [true, true, false]],
    ["each one by its id in any order (parallel calls)", [toolDone("Read", true, "c3"), toolDone("Read", true, "c1")], [false, true, false]],
  ])("closes %s", (_name, completions, stillRunning) => {
    const s = run([toolStarted("Read", "c1"), toolStarted("Bash", "c2"), toolStarted("Read", "c3"), ...completions]);
    expect(s.items.map((it) => it.kind === "tool" && it.running)).toEqual(stillRunning);
  });

  it("ignores a completion when nothing runs, and keeps ok false as a failure with its summary", () => {
    let s = run([toolDone("Bash", true)]);
    expect(s.items).toEqual([]);
    s = run([toolStarted("Bash", "c1"), toolDone("Bash", false, "c1", "exit 1")]);
    expect(shape(s)).toEqual([{ kind: "tool", tool: "Bash", running: false, ok: false, summary: "exit 1", callId: "c1" }]);
  });
});

describe("approvals", () => {
  it("adds a card and records the decision on the first card with that id", () => {
    const s = run([
      ev("approval.asked", { approvalId: "a1", tool: "Bash", input: { command: "rm -rf x" }, risk: "Bash: rm -rf x", expiresAt: 1 }),
      ev("approval.resolved", { approvalId: "a1", decision: "allow_always", decidedBy: "app" }),
      ev("approval.resolved", { approvalId: "zz", decision: "deny", decidedBy: "app" }),
      ev("approval.resolved", { approvalId: "a1", decision: "bogus", decidedBy: "app" }),
    ]);
    expect(shape(s)).toEqual([
      { kind: "approval", approvalId: "a1", tool: "Bash", input: { command: "rm -rf x" }, risk: "Bash: rm -rf x", decision: "allow_always" },
    ]);
  });
});

describe("end of a turn", () => {
  const busy = () => [started("q"), delta("half"), toolStarted("Bash", "c1"), toolStarted("Read", "c2"), toolDone("Read", true, "c2")];

  it("on completion stops streaming and running, keeps ok, adds the counters and reports the end", () => {
    const applied = applyEvents(emptyTimeline(), [
      ...busy(),
      ev("turn.completed", { tokens: { in: 1200, out: 30 }, costUsd: 0.25, durationMs: 5 }),
      ev("turn.completed", { costUsd: 0.5, durationMs: 5 }),
      ev("turn.completed", { durationMs: 5 }),
    ]);
    const s = applied.timeline;
    expect(s.running).toBe(false);
    expect(shape(s)).toEqual([
      { kind: "user", text: "q" },
      { kind: "assistant", text: "half", streaming: false },
      { kind: "tool", tool: "Bash", running: false, callId: "c1" },
      { kind: "tool", tool: "Read", running: false, ok: true, callId: "c2" },
    ]);
    expect(s.counters).toEqual({ tokensIn: 1200, tokensOut: 30, costUsd: 0.75 });
    expect(applied.turnsEnded).toBe(3);
  });

  it("on failure or interruption forces running tools to failed, and a failure adds an error bubble", () => {
    const failed = run([...busy(), ev("turn.failed", { error: "boom" })]);
    expect(shape(failed).slice(2)).toEqual([
      { kind: "tool", tool: "Bash", running: false, ok: false, callId: "c1" },
      { kind: "tool", tool: "Read", running: false, ok: true, callId: "c2" },
      { kind: "assistant", text: "boom", streaming: false, error: "turn_failed" },
    ]);
    const interrupted = run([...busy(), ev("turn.interrupted", {})]);
    expect(shape(interrupted)[2]).toEqual({ kind: "tool", tool: "Bash", running: false, ok: false, callId: "c1" });
    expect(interrupted.items).toHaveLength(4);
  });

  it("counts failures that name a limit, in any letter case", () => {
    const applied = applyEvents(emptyTimeline(), [
      ev("turn.failed", { error: "Usage LIMIT reached" }),
      ev("turn.failed", { error: "network down" }),
    ]);
    expect(applied.limitFailures).toBe(1);
    expect(applied.turnsEnded).toBe(2);
  });
});

describe("replay", () => {
  it("rebuilds the same timeline whether the events arrive one by one or in one batch", () => {
    const history = [
      started("build it"),
      delta("Sure"),
      delta(", on it."),
      toolStarted("Bash", "c1"),
      ev("approval.asked", { approvalId: "a1", tool: "Bash", input: null, risk: "Bash: make", expiresAt: 0 }),
      ev("approval.resolved", { approvalId: "a1", decision: "allow", decidedBy: "app" }),
      toolDone("Bash", true, "c1", "ok"),
      delta("Done."),
      ev("message.completed", { text: "Done." }),
      ev("turn.completed", { tokens: { in: 10, out: 2 }, durationMs: 1 }),
    ];
    const batch = run(history);
    let oneByOne = emptyTimeline();
    for (const e of history) oneByOne = flush(applyEvent(oneByOne, e));
    // Keys included: a replayed timeline keeps the rows of a watched one.
    expect(oneByOne).toEqual(batch);
  });

  it("is a function of its input: the same events and local items give an equal timeline, keys included", () => {
    const history = [started("q"), delta("a"), toolStarted("Bash", "c1"), delta("b"), ev("turn.completed", { durationMs: 1 })];
    const build = () => {
      let s = addUserMessage(emptyTimeline(), "q");
      s = run(history.slice(0, 3), s);
      s = addError(s, "sin red");
      s = run(history.slice(3), s);
      return addNotice(s, "new_thread");
    };
    const first = build();
    const second = build();
    expect(second).toEqual(first);
    // Event items are keyed by their event's number, the chat's own by the timeline's count.
    const seqOf = (e: unknown) => "e" + (e as { seq: number }).seq;
    expect(first.items.map((it) => it.id)).toEqual(["l1", seqOf(history[1]), seqOf(history[2]), "l2", seqOf(history[3]), "l3"]);
  });

  it("keys the items of events without a number, or with one already applied, locally and never twice", () => {
    const s = run([
      { type: "tool.started", payload: { tool: "A" } },
      { seq: 7, type: "tool.started", payload: { tool: "B" } },
      { seq: 7, type: "tool.started", payload: { tool: "C" } },
      { seq: 3, type: "turn.failed", payload: { error: "x" } },
      { seq: "9", type: "approval.asked", payload: { approvalId: "a" } },
    ]);
    const ids = s.items.map((it) => it.id);
    expect(ids).toEqual(["l1", "e7", "l2", "l3", "l4"]);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it("takes any payload shape without throwing", () => {
    const junk: unknown[] = [
      null,
      42,
      "text",
      {},
      { type: "turn.started" },
      { type: "turn.started", payload: null },
      { type: "turn.started", payload: { input: { text: 5, attachments: "no" } } },
      { type: "tool.started", payload: { tool: null, input: null, callId: 9 } },
      { type: "tool.completed", payload: [] },
      { type: "approval.asked", payload: { approvalId: {}, risk: ["a", 1] } },
      { type: "turn.completed", payload: { tokens: "many", costUsd: "1" } },
      { type: "turn.failed", payload: { error: { nested: true } } },
      { type: "message.completed", payload: null },
      { type: "no.such.type", payload: { x: 1 } },
    ];
    let s = emptyTimeline();
    expect(() => (s = run(junk))).not.toThrow();
    expect(s.counters.costUsd).toBe(0);
    expect(shape(s).map((it) => it.kind)).toEqual(["user", "user", "user", "tool", "approval", "assistant"]);
  });
});

describe("what the chat adds itself", () => {
  it("puts buffered text before a local item, so the answer is not split around it", () => {
    const s = addUserMessage(applyEvents(emptyTimeline(), [delta("streamed")]).timeline, "mine", ["a.txt"]);
    expect(shape(s)).toEqual([
      { kind: "assistant", text: "streamed", streaming: true },
      { kind: "user", text: "mine", attachments: ["a.txt"], pending: true },
    ]);
    expect(shape(addError(s, "no")).at(-1)).toEqual({ kind: "assistant", text: "no", streaming: false, error: "request_failed" });
  });

  it("keeps a pinned notice after later events, fixes it before the next local item, and pins once", () => {
    let s = pinNotice(run([started("old")]), "engine_restarted");
    s = run([delta("old answer"), ev("turn.completed", { durationMs: 1 })], s);
    expect(shape(s).map((it) => it.kind)).toEqual(["user", "assistant"]);
    expect(s.pinned).toBe("engine_restarted");
    expect(pinNotice(s, "new_thread")).toBe(s);

    s = addNotice(addUserMessage(s, "new"), "new_thread");
    expect(shape(s)).toEqual([
      { kind: "user", text: "old" },
      { kind: "assistant", text: "old answer", streaming: false },
      { kind: "notice", notice: "engine_restarted" },
      { kind: "user", text: "new", pending: true },
      { kind: "notice", notice: "new_thread" },
    ]);
    expect(s.pinned).toBeNull();
    // Right after a notice nothing is pinned.
    expect(pinNotice(s, "engine_restarted").pinned).toBeNull();
  });
});

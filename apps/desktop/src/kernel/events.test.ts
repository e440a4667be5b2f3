import { describe, expect, it } from "vitest";
import { KernelError } from "./errors";
import { EventStream } from "./events";

/** An event source the test drives: open it, push named events, fail it. */
class FakeSource {
  static all: FakeSource[] = [];
  listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
  readyState = 0;
  closed = false;
  constructor(readonly url: string) {
    FakeSource.all.push(this);
  }
  addEventListener(type: string, l: (ev: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  fire(type: string, data?: unknown) {
    for (const l of this.listeners.get(type) ?? []) l({ data: typeof data === "string" ? data : JSON.stringify(data) } as MessageEvent);
  }
  open() {
    this.readyState = 1;
    this.fire("open");
  }
}

const ev = (seq: number, sessionId: string, type = "message.delta") => ({ seq, ts: 0, sessionId, type, payload: { text: String(seq) } });

function rig(history: Record<string, unknown[] | Error> = {}) {
  FakeSource.all = [];
  const exports: { id: string; resolve: () => void }[] = [];
  const client = {
    base: "http://k",
    authToken: () => "tok",
    exportSession: (id: string) =>
      new Promise((resolve, reject) => {
        exports.push({
          id,
          resolve: () => {
            const h = history[id];
            if (h instanceof Error) reject(h);
            else resolve({ events: h ?? [] });
          },
        });
      }),
  };
  const shared = new EventStream(client as never, { EventSource: FakeSource as never, sleep: async () => {} });
  return { shared, exports, source: () => FakeSource.all.at(-1)! };
}

const seqs = (got: unknown[]) => got.map((e) => (e as { seq: number }).seq);

describe("shared event stream", () => {
  it("serves every subscriber from one live connection, filtered by session and type", () => {
    const { shared, source } = rig();
    const all: unknown[] = [];
    const onlyA: unknown[] = [];
    const approvals: unknown[] = [];
    shared.events({}, (e) => all.push(e));
    shared.events({ session: "a" }, (e) => onlyA.push(e));
    shared.events({ types: ["approval.asked"] }, (e) => approvals.push(e));
    expect(FakeSource.all).toHaveLength(1);
    expect(source().url).toBe("http://k/events?token=tok");
    source().open();
    source().fire("message.delta", ev(1, "a"));
    source().fire("approval.asked", ev(2, "b", "approval.asked"));
    source().fire("message.delta", "{not json");
    expect(seqs(all)).toEqual([1, 2]);
    expect(seqs(onlyA)).toEqual([1]);
    expect(seqs(approvals)).toEqual([2]);
  });

  it("gives a replaying subscriber its history first, then held live events, each once", async () => {
    const { shared, exports, source } = rig({ a: [ev(1, "a"), ev(3, "a"), ev(5, "a")] });
    const got: unknown[] = [];
    shared.events({ session: "a", since: 0 }, (e) => got.push(e));
    // Nothing is asked before the stream is up, so no event can fall between the two.
    expect(exports).toHaveLength(0);
    source().open();
    expect(exports.map((x) => x.id)).toEqual(["a"]);
    source().fire("message.delta", ev(5, "a")); // in the history too
    source().fire("message.delta", ev(6, "a"));
    source().fire("message.delta", ev(7, "b"));
    expect(got).toEqual([]);
    exports[0].resolve();
    await new Promise((r) => setTimeout(r, 0));
    source().fire("message.delta", ev(8, "a"));
    expect(seqs(got)).toEqual([1, 3, 5, 6, 8]);
  });

  it("replays from `since` on, and treats a missing session as one without history", async () => {
    const { shared, exports, source } = rig({ a: [ev(1, "a"), ev(4, "a")], gone: new KernelError(404, "session_not_found", "x") });
    const fromFour: unknown[] = [];
    const gone: unknown[] = [];
    shared.events({ session: "a", since: 4 }, (e) => fromFour.push(e));
    shared.events({ session: "gone", since: 0 }, (e) => gone.push(e));
    source().open();
    for (const x of exports) x.resolve();
    await new Promise((r) => setTimeout(r, 0));
    source().fire("message.delta", ev(9, "gone"));
    expect(seqs(fromFour)).toEqual([4]);
    expect(seqs(gone)).toEqual([9]);
  });

  it("ends a subscription that asked to hear of a history the kernel could not give, after the retries an unreachable kernel gets", async () => {
    const { shared, exports, source } = rig({
      down: new KernelError(0, "kernel_unreachable", "no pude hablar con el kernel"),
      broken: new KernelError(500, "error", "disco lleno"),
    });
    const failures: [string, unknown][] = [];
    const got: unknown[] = [];
    shared.events({ session: "down", since: 0 }, (e) => got.push(e), { onHistoryError: (e) => failures.push(["down", e]) });
    shared.events({ session: "broken", since: 0 }, (e) => got.push(e), { onHistoryError: (e) => failures.push(["broken", e]) });
    const live: unknown[] = [];
    shared.events({}, (e) => live.push(e));
    source().open();
    source().fire("message.delta", ev(3, "down"));
    const asked: string[] = [];
    for (let i = 0; i < 20 && failures.length < 2; i++) {
      for (const x of exports.splice(0)) {
        asked.push(x.id);
        x.resolve();
      }
      await new Promise((r) => setTimeout(r, 0));
    }
    // The kernel's answer is final at once; an unreachable kernel is asked five times in all.
    expect(failures.map(([id, e]) => [id, (e as Error).message])).toEqual([
      ["broken", "disco lleno"],
      ["down", "no pude hablar con el kernel"],
    ]);
    expect(asked.filter((id) => id === "broken")).toHaveLength(1);
    expect(asked.filter((id) => id === "down")).toHaveLength(5);
    // Nothing was delivered to them, before or after; the stream carries on for the others.
    source().fire("message.delta", ev(4, "down"));
    expect(got).toEqual([]);
    expect(seqs(live)).toEqual([3, 4]);
    expect(shared.connections).toBe(1);
  });

  it("closes the connection with the last subscriber and opens a new one after a refused stream", async () => {
    const { shared, source } = rig();
    const stop = shared.events({}, () => {});
    const first = source();
    first.open();
    first.fire("message.delta", ev(41, "a"));
    stop();
    expect(first.closed).toBe(true);
    expect(shared.connections).toBe(0);

    shared.events({}, () => {});
    const second = source();
    expect(second).not.toBe(first);
    // A refusal leaves the platform's source closed; the page carries on from the last event.
    second.readyState = 2;
    second.fire("error");
    expect(shared.connections).toBe(0);
    await new Promise((r) => setTimeout(r, 2100));
    expect(source().url).toBe("http://k/events?token=tok&since=42");
  });
});

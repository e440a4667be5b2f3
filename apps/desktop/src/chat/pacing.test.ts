import { describe, expect, it } from "vitest";
import { EventPacer, TYPING_HOLD_MAX_MS, TYPING_PAUSE_MS } from "./pacing";

const delta = (text: string) => ({ type: "message.delta", payload: { text } });
const other = (type: string) => ({ type, payload: {} });

// A clock, frames and timers the test moves by hand; every apply is recorded.
function rig() {
  const clock = { now: 0, frames: [] as (() => void)[], timers: [] as { at: number; run: () => void }[] };
  const applied: { events: unknown[]; withText: boolean }[] = [];
  const pacer = new EventPacer((events, withText) => applied.push({ events, withText }), {
    now: () => clock.now,
    frame: (run) => {
      clock.frames.push(run);
      return () => (clock.frames = clock.frames.filter((f) => f !== run));
    },
    later: (run, ms) => {
      const t = { at: clock.now + ms, run };
      clock.timers.push(t);
      return () => (clock.timers = clock.timers.filter((x) => x !== t));
    },
  });
  const advance = (ms: number) => {
    clock.now += ms;
    for (const t of clock.timers.filter((x) => x.at <= clock.now)) {
      clock.timers = clock.timers.filter((x) => x !== t);
      t.run();
    }
  };
  const paint = () => {
    const run = clock.frames;
    clock.frames = [];
    for (const f of run) f();
  };
  /** Texts of the streamed pieces applied with text shown, in order. */
  const shown = () =>
    applied.filter((a) => a.withText).flatMap((a) => a.events.map((e) => (e as ReturnType<typeof delta>).payload.text));
  return { pacer, clock, applied, advance, paint, shown };
}

const microtasks = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("event pacing", () => {
  it("applies a burst of other events once, after the burst, without waiting for a frame", async () => {
    const r = rig();
    r.pacer.push(other("turn.started"));
    r.pacer.push(other("tool.started"));
    expect(r.applied).toEqual([]);
    await microtasks();
    expect(r.applied).toEqual([{ events: [other("turn.started"), other("tool.started")], withText: false }]);
    expect(r.clock.frames).toHaveLength(0);
  });

  it("shows streamed text on the next frame when nobody types, a burst of pieces in one apply", () => {
    const r = rig();
    r.pacer.push(delta("ho"));
    r.pacer.push(delta("la"));
    expect(r.clock.frames).toHaveLength(1);
    r.paint();
    expect(r.applied).toEqual([{ events: [delta("ho"), delta("la")], withText: true }]);
  });

  it("holds it for a pause in the typing, and never longer than the limit", () => {
    const r = rig();
    r.clock.now = 1000;
    r.pacer.noteTyping();
    r.pacer.push(delta("uno "));
    expect(r.clock.frames).toHaveLength(0);
    // A pause after the last key lets it through.
    r.advance(TYPING_PAUSE_MS);
    expect(r.clock.frames).toHaveLength(1);
    r.paint();
    expect(r.shown()).toEqual(["uno "]);

    // Steady typing: the text still shows once it has waited the longest allowed.
    r.pacer.noteTyping();
    r.pacer.push(delta("dos"));
    for (let t = 0; t < TYPING_HOLD_MAX_MS - 50; t += 50) {
      r.pacer.noteTyping();
      r.advance(50);
      expect(r.clock.frames).toHaveLength(0);
    }
    r.pacer.noteTyping();
    r.advance(50);
    expect(r.clock.frames).toHaveLength(1);
    r.paint();
    expect(r.shown()).toEqual(["uno ", "dos"]);
  });

  it("lets settle apply held text at once, and reset drop what waits without applying it", async () => {
    const r = rig();
    r.pacer.noteTyping();
    r.pacer.push(delta("parcial"));
    r.pacer.settle();
    expect(r.shown()).toEqual(["parcial"]);
    expect(r.clock.timers).toHaveLength(0);

    // A switch of subscription: neither the held text nor the scheduled apply of the old one runs.
    r.pacer.noteTyping();
    r.pacer.push(delta("viejo"));
    r.pacer.push(other("turn.completed"));
    r.pacer.reset();
    expect(r.clock.timers).toHaveLength(0);
    await microtasks();
    r.pacer.settle();
    expect(r.applied.at(-1)).toEqual({ events: [], withText: true });
    expect(r.shown()).toEqual(["parcial"]);
  });
});

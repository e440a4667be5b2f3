// When the chat applies the kernel's events. Streamed text is applied once per animation frame, so
// a burst of deltas costs one update; other events are applied as soon as the burst they came in
// is over (a replayed history of thousands of events is one update). Anything that acts on the
// current state (sending, for one) calls `settle` to apply the queue first.
//
// While the user types, streamed text waits for a pause in the typing (at most half a second):
// each update of a reply scrolls the timeline, which where nothing composites (no GPU) repaints
// it whole on the page's thread, and a keystroke must not queue behind that.

/** Streamed text waits while keystrokes come closer together than this. */
export const TYPING_PAUSE_MS = 100;
/** ... but never longer than this after it arrived. */
export const TYPING_HOLD_MAX_MS = 500;

export interface PacingClock {
  /** A monotonic clock in milliseconds. */
  now(): number;
  /** Runs `run` on the next animation frame; returns a cancel function. */
  frame(run: () => void): () => void;
  /** Runs `run` after `ms` milliseconds; returns a cancel function. */
  later(run: () => void, ms: number): () => void;
}

/** Receives the queued events in order; `withText` means streamed text is to be shown too. */
export type ApplyFn = (events: unknown[], withText: boolean) => void;

export function nextFrame(run: () => void): () => void {
  // A hidden window gets no animation frames; its events must still be applied.
  if (typeof requestAnimationFrame === "function" && !(typeof document !== "undefined" && document.hidden)) {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
}

function runLater(run: () => void, ms: number): () => void {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
}

export const browserClock: PacingClock = {
  now: () => performance.now(),
  frame: nextFrame,
  later: runLater,
};

function isDelta(event: unknown): boolean {
  return event !== null && typeof event === "object" && (event as { type?: unknown }).type === "message.delta";
}

export class EventPacer {
  private queue: unknown[] = [];
  // Cancels the pending apply of streamed text: a frame, or a wait for a pause in the typing.
  private cancelWait: (() => void) | null = null;
  /** When the user last typed, and when the oldest streamed text not yet shown arrived. */
  private typedAt = -Infinity;
  private textSince: number | null = null;
  private applyScheduled = false;
  // Raised by `reset`, so a pending apply of events from before does nothing.
  private generation = 0;

  constructor(
    private readonly apply: ApplyFn,
    private readonly clock: PacingClock = browserClock,
  ) {}

  push = (event: unknown): void => {
    this.queue.push(event);
    if (isDelta(event)) {
      this.textSince ??= this.clock.now();
      this.scheduleText();
    } else if (!this.applyScheduled) {
      // Anything else shows at once; a burst that arrives in one go (a replayed history) is still
      // one update, applied when the burst is over.
      this.applyScheduled = true;
      const generation = this.generation;
      queueMicrotask(() => {
        if (generation !== this.generation || !this.applyScheduled) return;
        this.applyScheduled = false;
        this.run(false);
      });
    }
  };

  /** The composer's text changed: streamed text waits for a pause in the typing. */
  noteTyping(): void {
    this.typedAt = this.clock.now();
  }

  /** Applies every queued event and the streamed text now. */
  settle(): void {
    this.cancel();
    this.applyScheduled = false;
    this.run(true);
  }

  /** Drops whatever is queued or waiting, without applying it. */
  reset(): void {
    this.cancel();
    this.textSince = null;
    this.queue = [];
    this.applyScheduled = false;
    this.generation++;
  }

  private cancel(): void {
    this.cancelWait?.();
    this.cancelWait = null;
  }

  // Streamed text waits for the next frame (a burst of pieces costs one update), or for a pause
  // in the user's typing.
  private scheduleText(): void {
    if (this.cancelWait) return;
    const now = this.clock.now();
    const pause = this.typedAt + TYPING_PAUSE_MS - now;
    const limit = (this.textSince ?? now) + TYPING_HOLD_MAX_MS - now;
    const wait = Math.min(pause, limit);
    if (wait > 0) {
      this.cancelWait = this.clock.later(() => {
        this.cancelWait = null;
        this.scheduleText();
      }, wait);
      return;
    }
    this.cancelWait = this.clock.frame(() => {
      this.cancelWait = null;
      this.settle();
    });
  }

  private run(withText: boolean): void {
    const events = this.queue;
    this.queue = [];
    if (withText) this.textSince = null;
    this.apply(events, withText);
  }
}

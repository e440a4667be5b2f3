// Timers as a dependency, so state machines can be driven by a test's clock.

export type TimerHandle = unknown;

export interface Clock {
  set(fn: () => void, ms: number): TimerHandle;
  clear(handle: TimerHandle): void;
}

// Looked up at call time, so fake timers installed after construction still apply.
export const realClock: Clock = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function sleep(clock: Clock, ms: number): Promise<void> {
  return new Promise((resolve) => clock.set(resolve, ms));
}

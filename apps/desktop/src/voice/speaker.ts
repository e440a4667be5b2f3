// What the conversation needs of a speaker: sentences played one after another, silenced at once.

export interface Speaker {
  /** Settles when this sentence was played, skipped by a stop, or failed (then it rejects). */
  speak(text: string): Promise<void>;
  /** Silence now and drop everything queued. */
  stop(): Promise<void>;
  /** From a user gesture, before the first sound (browsers only). */
  unlock?(): void;
}

/** A native command of the host: JSON arguments in, JSON out, a plain text on failure. */
export type HostInvoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

/** The host fails with plain strings; callers want errors with a message. */
export function asError(failure: unknown): Error {
  return failure instanceof Error ? failure : new Error(String(failure));
}

// Polling assertions for the chat suites.
import { expect } from "vitest";

/** Polls until the assertion holds; the limit only guards against a hung page on a busy machine. */
export function poll<T>(fn: () => T | Promise<T>, timeout = 15_000) {
  return expect.poll(fn, { timeout, interval: 80 });
}

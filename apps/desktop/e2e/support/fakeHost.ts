// A stand-in for the desktop host's bridge object, injected before any page script runs. Each
// native command is answered by a function in the test: return a value to resolve, throw a string
// to reject with that plain string, as the real host does.
import type { Page } from "playwright-core";

export type HostHandler = (name: string, args: Record<string, unknown>) => unknown;

export interface FakeHost {
  /** Every command the page sent, in order. */
  calls: { name: string; args: Record<string, unknown> }[];
  names(): string[];
  /** Sends a host-to-page event (for example a native "drop"). */
  emit(event: string, payload: unknown): Promise<void>;
}

type Wire = { ok: unknown } | { err: string };

export async function installFakeHost(page: Page, handler: HostHandler, label = "main"): Promise<FakeHost> {
  const calls: FakeHost["calls"] = [];
  await page.exposeBinding("__keloFakeInvoke", async (_source, name: string, args: Record<string, unknown>): Promise<Wire> => {
    calls.push({ name, args });
    try {
      return { ok: (await handler(name, args)) ?? null };
    } catch (e) {
      return { err: typeof e === "string" ? e : e instanceof Error ? e.message : String(e) };
    }
  });
  // Inside the host the page also reads the plain update feed beside the central service; tests
  // never leave loopback, so it answers "not found" unless a test routes it itself.
  await page.route(/\/updates\/latest\.json$/, (r) =>
    r.fulfill({ status: 404, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: "{}" }),
  );
  await page.addInitScript((windowLabel: string) => {
    type W = Window & {
      __keloFakeInvoke(name: string, args: unknown): Promise<Wire>;
      __keloFakeEmit(event: string, payload: unknown): void;
      __KELO_HOST__?: unknown;
    };
    const w = window as unknown as W;
    const listeners = new Map<string, Set<(p: unknown) => void>>();
    w.__KELO_HOST__ = Object.freeze({
      label: windowLabel,
      invoke: (name: string, args?: Record<string, unknown>) =>
        w.__keloFakeInvoke(name, args ?? {}).then((r) => ("err" in r ? Promise.reject(r.err) : r.ok)),
      listen(event: string, handler: (p: unknown) => void) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event)!.add(handler);
        return () => listeners.get(event)!.delete(handler);
      },
    });
    w.__keloFakeEmit = (event, payload) => listeners.get(event)?.forEach((h) => h(payload));
  }, label);
  return {
    calls,
    names: () => calls.map((c) => c.name),
    emit: (event, payload) =>
      page.evaluate(([e, p]) => (window as unknown as { __keloFakeEmit(e: string, p: unknown): void }).__keloFakeEmit(e, p), [
        event,
        payload,
      ] as const),
  };
}

/** Fixes the UI language for the page, as if the user had chosen it earlier. */
export async function setStoredLanguage(page: Page, lang: "es" | "en"): Promise<void> {
  await page.addInitScript((l: string) => localStorage.setItem("k27.locale", l), lang);
}

import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { KernelClient } from "../kernel/client";
import { BootController, type BootState } from "./boot";
import type { DiagnosticReport } from "./bridge";

const SETUP = { version: "1.0.0", lang: "es", onboarded: true, deps: {}, policy: { exists: true, preset: "normal", workspaces: [] },
  budget: { dailyUsd: 5, sessionUsd: 2 }, accounts: [] };

const REPORT: DiagnosticReport = { bin: "/opt/kelo/k27-kernel", binFound: true, healthFromHost: null, logTail: "", os: "linux", portOpen: false };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/**
 * A host and a kernel that answer from scripts: each call takes the next scripted answer (the
 * last one repeats). Answers are values, thrown values, or promises the test settles itself.
 */
function harness(opts: {
  ensure?: (boolean | string | Promise<boolean>)[];
  token?: string | Error;
  diag?: DiagnosticReport | null | "fail";
  setup?: ("ok" | "down" | Response)[];
  lang?: "es" | "en";
  sleep?: () => Promise<void>;
}) {
  const calls: string[] = [];
  const sleeps: number[] = [];
  const states: BootState[] = [];
  let ensureAt = 0;
  let setupAt = 0;
  const take = <T>(list: T[], i: number) => list[Math.min(i, list.length - 1)];
  const fetch = (async (url: string, init: RequestInit = {}) => {
    const path = new URL(url).pathname;
    calls.push(`${init.method} ${path}${init.body ? " " + init.body : ""}`);
    if (path === "/config") return Response.json({ lang: "en" });
    const script: ("ok" | "down" | Response)[] = opts.setup ?? ["ok"];
    const answer = take(script, setupAt++);
    if (answer === "down") throw new TypeError("fetch failed");
    if (answer instanceof Response) return answer;
    return Response.json(SETUP);
  }) as typeof globalThis.fetch;
  const controller = new BootController({
    bridge: {
      async ensureKernel(port) {
        calls.push(`ensureKernel ${port}`);
        const a = take(opts.ensure ?? [true], ensureAt++);
        if (typeof a === "string") throw a;
        return a;
      },
      async kernelToken() {
        calls.push("kernelToken");
        if (opts.token instanceof Error) throw opts.token;
        return opts.token ?? "tok";
      },
      async kernelDiag(port) {
        calls.push(`kernelDiag ${port}`);
        if (opts.diag === "fail") throw "diag failed";
        return opts.diag === undefined ? REPORT : opts.diag;
      },
    },
    makeClient: (token) => new KernelClient("http://127.0.0.1:4618", token, { fetch, owner: () => "local" }),
    sleep: async (ms) => {
      sleeps.push(ms);
      await opts.sleep?.();
    },
    lang: () => opts.lang ?? "es",
  });
  controller.subscribe(() => states.push(controller.getSnapshot()));
  return { controller, calls, sleeps, states };
}

const view = (s: BootState) => (s.kind === "ready" ? "ready" : `${s.kind}: ${s.message}`);

beforeEach(() => setLang("es"));

describe("boot sequence", () => {
  it("starts with 'Conectando…' and reaches ready with the client and setup status", async () => {
    const h = harness({});
    expect(view(h.controller.getSnapshot())).toBe("connecting: Conectando…");
    await h.controller.run();
    expect(h.states.map(view)).toEqual(["connecting: Despertando el kernel…", "ready"]);
    const ready = h.controller.getSnapshot();
    expect(ready.kind === "ready" && ready.client.authToken()).toBe("tok");
    expect(ready.kind === "ready" && ready.status.version).toBe("1.0.0");
    expect(h.calls).toEqual(["ensureKernel 4618", "kernelToken", "GET /setup/status"]);
  });

  it("recovers on the third attempt, pausing and ensuring the kernel before each retry", async () => {
    const h = harness({ setup: ["down", "down", "ok"], ensure: [true, "ya corre", false] });
    await h.controller.run();
    expect(h.controller.getSnapshot().kind).toBe("ready");
    expect(h.sleeps).toEqual([2500, 2500]);
    expect(h.calls.filter((c) => c.startsWith("ensureKernel"))).toHaveLength(3);
    expect(h.states.map(view)).toContain("connecting: Arrancando el motor…");
  });

  it("gives up after three attempts with the client's message and the diagnostics", async () => {
    const h = harness({ setup: ["down"] });
    await h.controller.run();
    expect(h.controller.getSnapshot()).toEqual({ kind: "error", message: "no pude hablar con el kernel — ¿está corriendo?", report: REPORT });
    expect(h.calls.filter((c) => c === "GET /setup/status")).toHaveLength(3);
    expect(h.calls.filter((c) => c.startsWith("ensureKernel"))).toHaveLength(3);
  });

  it("blames a proxy or antivirus when the host itself got a health answer", async () => {
    const report = { ...REPORT, portOpen: true, healthFromHost: '{"uptimeSec":12}' };
    const h = harness({ setup: [new Response("blocked", { status: 403, statusText: "Forbidden" })], diag: report });
    await h.controller.run();
    expect(h.controller.getSnapshot()).toMatchObject({
      kind: "error",
      message:
        "El motor está corriendo pero la app no logra conectarse (proxy o antivirus del sistema). Envía una foto de esta pantalla a soporte.",
      report,
    });
  });

  it.each([
    ["the host's own string", { ensure: ["no encuentro el kernel embebido en la app"] }, "no encuentro el kernel embebido en la app"],
    ["a missing token", { token: new Error("sin token — el kernel aún no ha corrido en este equipo") },
      "sin token — el kernel aún no ha corrido en este equipo"],
    ["a kernel that did not start", { ensure: [false] },
      "El kernel de Kelo no arrancó en este equipo. Reinténtalo; si sigue, reinstala Kelo Code."],
  ])("shows %s", async (_n, opts, message) => {
    const h = harness(opts as Parameters<typeof harness>[0]);
    await h.controller.run();
    expect(h.controller.getSnapshot()).toEqual({ kind: "error", message, report: REPORT });
    expect(h.calls).not.toContain("GET /setup/status");
  });

  it("shows the message without a panel when the diagnostics fail too", async () => {
    const h = harness({ ensure: [false], diag: "fail" });
    await h.controller.run();
    expect(h.controller.getSnapshot()).toMatchObject({ kind: "error", report: null });
  });

  it("tells the kernel the UI's language when they differ, without waiting and ignoring a refusal", async () => {
    const en = harness({ lang: "en" });
    await en.controller.run();
    expect(en.calls).toContain('PUT /config {"lang":"en"}');
    expect(en.controller.getSnapshot().kind).toBe("ready");

    const same = harness({ lang: "es" });
    await same.controller.run();
    expect(same.calls.some((c) => c.startsWith("PUT"))).toBe(false);
  });

  it("speaks English in an English UI", async () => {
    setLang("en");
    const h = harness({ ensure: [false] });
    await h.controller.run();
    expect(h.states.map(view)).toEqual([
      "connecting: Waking up the kernel…",
      "error: Kelo's kernel didn't start on this computer. Try again; if it persists, reinstall Kelo Code.",
    ]);
  });
});

describe("overlapping boots", () => {
  it("lets only the newest run change the screen", async () => {
    const slow = deferred<boolean>();
    const h = harness({ ensure: [slow.promise, true] });
    const first = h.controller.run();
    const second = h.controller.run();
    await second;
    expect(h.controller.getSnapshot().kind).toBe("ready");
    // The older run now learns its kernel "did not start": too late to matter, and it asks nothing more.
    slow.resolve(false);
    await first;
    expect(h.controller.getSnapshot().kind).toBe("ready");
    expect(h.calls.filter((c) => c.startsWith("kernelDiag"))).toHaveLength(0);
  });

  it("stops an older run that is pausing between attempts", async () => {
    const pause = deferred<void>();
    const h = harness({ setup: ["down", "ok"], sleep: () => pause.promise });
    const first = h.controller.run();
    await expect.poll(() => h.states.map(view)).toContain("connecting: Arrancando el motor…");
    await h.controller.run();
    expect(h.controller.getSnapshot().kind).toBe("ready");
    const before = h.calls.length;
    pause.resolve();
    await first;
    expect(h.calls.length).toBe(before);
  });
});

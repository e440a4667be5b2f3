// The chat's performance in the real app, in Chromium and in the desktop host's web view
// (JavaScriptCore), against the real reference kernel. Every figure is a ratio against a baseline
// measured in the same page, or a count, so machines of any speed compare. Run with bench/chat/run.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { openApp, onboard, type App } from "../../apps/desktop/e2e/chat.helpers";
import { HostSession, hostUnavailableReason } from "../../apps/desktop/e2e/host/webdriver";
import { haveChromium, launchChromium } from "../../apps/desktop/e2e/support/browser";
import { startKernel, type TestKernel } from "../../apps/desktop/e2e/support/kernel";
import { freePort, portAccepts, waitFor } from "../../apps/desktop/e2e/support/net";
import { findKernelBinary, removeTree } from "../../apps/desktop/e2e/support/paths";
import { serveDist } from "../../apps/desktop/e2e/support/static";
import { workloadBundle } from "../markdown/bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PROBES = readFileSync(join(here, "probes.js"), "utf8");

const REPLAY_TURNS = 1000; // ten events each: 10,000 events, 2,000 timeline items
const BASE_TURNS = 500; // 1,000 timeline items before streaming or typing
const STREAM_DELTAS = 5000;
const STREAM_SECONDS = 10;

// ---- the data ----

type Ev = { type: string; payload: Record<string, unknown>; turnId?: string };

function answerPieces(i: number): string[] {
  return [
    `Respuesta **${i}**: `,
    "reviso `src/app.ts` y ",
    "el _parser_ de configuración.\n\n",
    "- primer punto\n",
    "- segundo punto con [enlace](https://example.com/doc)\n\n",
    "```ts\nconst x = 1;\n```\n",
    `fin ${i}`,
  ];
}

function history(turns: number): Ev[] {
  const out: Ev[] = [];
  for (let i = 1; i <= turns; i++) {
    const turnId = `t${i}`;
    const pieces = answerPieces(i);
    out.push({ type: "turn.started", turnId, payload: { input: { text: `Pregunta ${i}`, origin: "web", batch: false, attachments: [] } } });
    for (const text of pieces) out.push({ type: "message.delta", turnId, payload: { text } });
    out.push({ type: "message.completed", turnId, payload: { text: pieces.join("") } });
    out.push({ type: "turn.completed", turnId, payload: { tokens: { in: 1200, out: 80 }, costUsd: 0.001, durationMs: 900 } });
  }
  return out;
}

function streamScript(): Record<string, unknown>[] {
  const steps: Record<string, unknown>[] = [];
  const every = 5;
  const pause = Math.round((STREAM_SECONDS * 1000) / (STREAM_DELTAS / every));
  const words = ["el ", "motor ", "**compila** ", "`todo` ", "y ", "sigue.", "\n\n", "- punto", "\n", "texto "];
  for (let i = 0; i < STREAM_DELTAS; i++) {
    steps.push({ delta: words[i % words.length] });
    if (i % every === every - 1) steps.push({ sleepMs: pause });
  }
  steps.push({ completed: true });
  return steps;
}

async function seed(control: (path: string, body?: unknown) => Promise<unknown>): Promise<void> {
  await control("/control/seed", {
    setup: { onboarded: true },
    sessions: [
      { session: { id: "replay-10k", title: "Diez mil eventos", createdAt: 1 }, events: history(REPLAY_TURNS) },
      { session: { id: "base-1k", title: "Mil elementos", createdAt: 2 }, events: history(BASE_TURNS) },
    ],
  });
}

// ---- one page, whichever engine runs it ----

interface PageDriver {
  engine: string;
  /** Evaluates an expression (a promise is awaited) and returns its value. */
  eval<T>(expression: string): Promise<T>;
  control(path: string, body?: unknown): Promise<unknown>;
  startTurn(sessionId: string, text: string): Promise<void>;
  eventsJson(sessionId: string): Promise<string[]>;
}

const call = (fn: string, ...args: unknown[]) => `window.__probes.${fn}(${args.map((a) => JSON.stringify(a)).join(",")})`;

async function until(d: PageDriver, what: string, check: () => Promise<boolean>, limitMs = 120_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${d.engine}: gave up waiting for ${what}`);
    await sleep(100);
  }
}

interface Figures {
  engine: string;
  replay: { replayMs: number; pageMs: number | null; kernelMs: number | null; parseMs: number; rows: number };
  stream: { frames: number; renders: number; maxGapMs: number; longestTaskMs: number | null };
  typingIdle: { p50: number; p95: number; max: number; samples: number };
  typingStreaming: { p50: number; p95: number; max: number; samples: number };
  markdown: { name: string; ms: number; baseline: string; baselineMs: number }[];
}

async function streamTurn(d: PageDriver, text: string): Promise<void> {
  await d.control("/control/script", { sessionId: "base-1k", steps: streamScript() });
  await d.startTurn("base-1k", text);
}

const idle = (s: string) => /^(lista|ready)/.test(s);

async function measure(d: PageDriver, markdownBundle: string | null): Promise<Figures> {
  await d.eval(PROBES);
  await until(d, "the session list", () => d.eval<boolean>(`!!document.querySelector('.side-row[data-session="replay-10k"]')`));
  const replayEvents = await d.eventsJson("replay-10k");

  // Replay: warm the code on the smaller session, then open the large one three times.
  const replays: Figures["replay"][] = [];
  for (let round = 0; round < 3; round++) {
    await d.eval(call("replay", "base-1k", `fin ${BASE_TURNS}`, []));
    replays.push(await d.eval(call("replay", "replay-10k", `fin ${REPLAY_TURNS}`, replayEvents)));
  }
  const pageShare = (r: Figures["replay"]) => (r.pageMs ?? r.replayMs) / r.parseMs;
  replays.sort((a, b) => pageShare(a) - pageShare(b));
  const replay = replays[1];

  // Streaming into the chat that holds 1,000 items.
  await d.eval(call("replay", "base-1k", `fin ${BASE_TURNS}`, []));
  await d.eval(call("startWatch"));
  await streamTurn(d, "escribe mucho");
  await until(d, "the stream to start", async () => !idle(await d.eval<string>(call("status"))));
  await until(d, "the stream to end", async () => idle(await d.eval<string>(call("status"))));
  const stream = await d.eval<Figures["stream"]>(call("stopWatch"));

  // Typing, first with nothing else going on, then while a reply streams in.
  const typingIdle = await d.eval<Figures["typingIdle"]>(call("typing", 80));
  await streamTurn(d, "y más");
  await until(d, "the second stream to start", async () => !idle(await d.eval<string>(call("status"))));
  const typingStreaming = await d.eval<Figures["typingStreaming"]>(call("typing", 120));
  await until(d, "the second stream to end", async () => idle(await d.eval<string>(call("status"))));

  let markdown: Figures["markdown"] = [];
  if (markdownBundle) {
    await d.eval(markdownBundle + "\n;true");
    markdown = await d.eval<Figures["markdown"]>("globalThis.__runBench()");
  }
  return { engine: d.engine, replay, stream, typingIdle, typingStreaming, markdown };
}

// ---- the two engines ----

async function api(base: string, token: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(base + path, {
    method,
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

function driverParts(base: string, token: string, control: PageDriver["control"]) {
  return {
    control,
    startTurn: async (sessionId: string, text: string) => {
      await api(base, token, "POST", `/sessions/${sessionId}/turns`, { text, origin: "api" });
    },
    eventsJson: async (sessionId: string) => {
      const ex = (await api(base, token, "GET", `/sessions/${sessionId}/export`)) as { events: unknown[] };
      return ex.events.map((e) => JSON.stringify(e));
    },
  };
}

async function inChromium(markdownBundle: string | null): Promise<Figures | string> {
  if (!haveChromium()) return "skipped: no Chromium";
  const site = await serveDist();
  const browser = await launchChromium();
  let kernel: TestKernel | undefined;
  let app: App | undefined;
  try {
    kernel = await startKernel({ allowedOrigins: [site.origin] });
    await onboard(kernel);
    await seed(kernel.control);
    app = await openApp(browser, site, kernel);
    const page = app.page;
    const version = browser.version();
    const d: PageDriver = {
      engine: `Chromium ${version} (V8)`,
      eval: (expression) => page.evaluate(expression),
      ...driverParts(kernel.base, kernel.token, kernel.control),
    };
    return await measure(d, markdownBundle);
  } finally {
    await app?.close();
    await kernel?.dispose();
    await browser.close();
    await site.close();
  }
}

async function inHost(markdownBundle: string | null): Promise<Figures | string> {
  const why = hostUnavailableReason();
  if (why) return `skipped: ${why}`;
  const kernelBin = findKernelBinary();
  if (!kernelBin) return "skipped: the kernel is not built";
  // The page's kernel address is fixed.
  if (await portAccepts(4618)) return "skipped: something already listens on 127.0.0.1:4618";
  const home = mkdtempSync(join(tmpdir(), "k27-bench-host-"));
  mkdirSync(join(home, ".k27"), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, ".k27", "config.json"), JSON.stringify({ port: 4618 }));
  const controlPort = await freePort();
  const kernel: ChildProcess = spawn(kernelBin, ["--port", "4618", "--control-port", String(controlPort)], {
    env: { ...process.env, HOME: home },
    stdio: "ignore",
  });
  let host: HostSession | undefined;
  try {
    await waitFor("the kernel", async () => (await portAccepts(4618)) && (await portAccepts(controlPort)));
    const control = async (path: string, body?: unknown) => {
      const res = await fetch(`http://127.0.0.1:${controlPort}${path}`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body ?? {}),
      });
      if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
      return res.json();
    };
    await seed(control);
    const token = (JSON.parse(readFileSync(join(home, ".k27", "secrets.json"), "utf8")) as Record<string, string>)["k27-server-token"];
    host = await HostSession.start({ env: { HOME: home } });
    // Long measurements need more than WebDriver's default 30 s per script.
    const raw = host as unknown as { base: string; id: string };
    await fetch(`${raw.base}/session/${raw.id}/timeouts`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ script: 600_000 }),
    });
    const h = host;
    await h.waitFor(() => !!document.querySelector('[data-testid="workspace"]'), 60_000);
    const webkit = await h.execute<string>("return navigator.userAgent;");
    const d: PageDriver = {
      engine: `desktop host web view (JavaScriptCore; ${webkit.match(/AppleWebKit\/[\d.]+/)?.[0] ?? "WebKit"}${process.env.K27_COMPOSITING ? "; compositing forced on" : ""})`,
      eval: (expression) => h.execute(`return (${expression.includes("\n") ? `(() => { return eval(${JSON.stringify(expression)}); })()` : expression});`),
      ...driverParts("http://127.0.0.1:4618", token, control),
    };
    return await measure(d, markdownBundle);
  } finally {
    await host?.close();
    kernel.kill("SIGTERM");
    // The next pass needs the kernel's fixed port again.
    await waitFor("the kernel to stop", async () => !(await portAccepts(4618))).catch(() => {});
    removeTree(home);
  }
}

function markdownBundle(): string | null {
  if (!existsSync(join(here, "../markdown", "node_modules", "markdown-it"))) return null;
  return workloadBundle();
}

function report(f: Figures | string, label: string): void {
  if (typeof f === "string") {
    console.log(`${label}: ${f}\n`);
    return;
  }
  const ms = (n: number) => `${n.toFixed(1)} ms`;
  console.log(f.engine);
  const r = f.replay;
  console.log(
    `  replay 10,000 events (${r.rows} rows shown): in the page ${r.pageMs === null ? "n/a" : ms(r.pageMs)} vs parsing their JSON ${ms(r.parseMs)}   ratio ${r.pageMs === null ? "n/a" : (r.pageMs / r.parseMs).toFixed(2)} (target < 3)`,
  );
  console.log(
    `    end to end ${ms(r.replayMs)}, of which the kernel's answer ${r.kernelMs === null ? "n/a" : ms(r.kernelMs)}   ratio ${(r.replayMs / r.parseMs).toFixed(2)}`,
  );
  console.log(
    `  stream 5,000 deltas in ${STREAM_SECONDS} s into 1,000 items: ${f.stream.renders} timeline updates in ${f.stream.frames} frames (ratio ${(f.stream.renders / f.stream.frames).toFixed(2)}, target <= 1); longest frame gap ${ms(f.stream.maxGapMs)}${f.stream.longestTaskMs === null ? " (no long-task timing in this engine)" : `, longest task ${ms(f.stream.longestTaskMs)}`} (target: no task over 50 ms)`,
  );
  for (const [name, t] of [
    ["typing, idle", f.typingIdle],
    ["typing while streaming", f.typingStreaming],
  ] as const) {
    console.log(`  ${name} (${t.samples} keys, 1,000 items): p50 ${ms(t.p50)}, p95 ${ms(t.p95)}, max ${ms(t.max)}   p95 / frame ${(t.p95 / 16.7).toFixed(2)} (target < 1)`);
  }
  for (const r of f.markdown) {
    if (!/render|markdown-it/.test(r.name + r.baseline)) continue;
    console.log(`  ${r.name.padEnd(48)} ${ms(r.ms).padStart(10)} vs ${r.baseline.padEnd(32)} ${ms(r.baselineMs).padStart(10)}   ratio ${(r.ms / r.baselineMs).toFixed(2)}`);
  }
  console.log("");
}

const bundle = markdownBundle();
if (!bundle) console.log("Markdown rows skipped: run `npm ci` in bench/markdown first (bench/markdown/run does it).\n");
const only = process.argv[2];
if (only !== "host") report(await inChromium(bundle), "Chromium");
if (only !== "chromium") report(await inHost(bundle), "desktop host");

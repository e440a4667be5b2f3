// Start-up benchmark: time from process start to the page's load, and the proportional memory
// (PSS) of the whole process tree a few seconds later, for our host and for Chromium in app mode
// on the same built web UI. Runs alternate A B A B… so drift on a shared machine hits both alike.
// Run through ./run (it builds and starts Xvfb); prints medians and ratios.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, copyFileSync, chmodSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const dist = join(root, "apps/desktop/dist");
const hostBinary = join(root, "build/bin/k27code-desktop");
const chromium = "/usr/bin/chromium";
const runs = Number(process.env.RUNS ?? 5);
const settleMs = Number(process.env.SETTLE_MS ?? 3000);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png", ".webmanifest": "application/manifest+json" };
let loadedAt = 0;
const beacon = `<script>addEventListener("load", () => fetch("/__loaded"));</script>`;
const server = createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  if (path === "/__loaded") {
    loadedAt = performance.now();
    res.end();
    return;
  }
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) {
    res.statusCode = 404;
    res.end();
    return;
  }
  let body = readFileSync(file);
  if (file.endsWith("index.html")) body = Buffer.from(body.toString().replace("</head>", `${beacon}</head>`));
  res.setHeader("content-type", types[extname(file)] ?? "application/octet-stream");
  res.end(body);
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const url = `http://127.0.0.1:${server.address().port}/index.html`;

function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function pssMiB(pid) {
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m);
      if (m) kb += Number(m[1]);
    } catch {}
  }
  return kb / 1024;
}

function killTree(pid) {
  for (const p of descendants(pid).reverse()) {
    try {
      process.kill(p, "SIGKILL");
    } catch {}
  }
}

async function measure(command, args, env, loaded) {
  const start = performance.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  let seconds;
  try {
    seconds = await loaded(child, start);
    await sleep(settleMs);
    return { seconds, mib: pssMiB(child.pid) };
  } finally {
    killTree(child.pid);
    await sleep(300);
  }
}

async function runHost() {
  // Staged alone (no kernel beside it), so the boot ends on its diagnostics screen and starts nothing.
  const dir = mkdtempSync(join(tmpdir(), "k27-bench-"));
  const host = join(dir, "k27code-desktop");
  copyFileSync(hostBinary, host);
  chmodSync(host, 0o755);
  try {
    return await measure(host, [], { HOME: dir, XDG_DATA_HOME: join(dir, "data"), K27_REPORT_LOAD: "1" }, (child, start) =>
      new Promise((ok, fail) => {
        let text = "";
        child.stderr.on("data", (chunk) => {
          text += chunk;
          if (text.includes("k27: load-finished")) ok((performance.now() - start) / 1000);
        });
        child.once("exit", () => fail(new Error(`host exited: ${text}`)));
      }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function runChromium() {
  const dir = mkdtempSync(join(tmpdir(), "k27-bench-chromium-"));
  loadedAt = 0;
  try {
    return await measure(
      chromium,
      [`--app=${url}`, `--user-data-dir=${dir}`, "--no-first-run", "--no-sandbox", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-gpu", "--window-size=1240,800"],
      { HOME: dir },
      async (child, start) => {
        for (let i = 0; i < 600 && !loadedAt; i++) await sleep(25);
        if (!loadedAt) throw new Error("chromium never loaded the page");
        return (loadedAt - start) / 1000;
      },
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ours = [], theirs = [];
await runHost(); // warm-up: page cache, fonts
await runChromium();
for (let i = 0; i < runs; i++) {
  ours.push(await runHost());
  theirs.push(await runChromium());
}
server.close();
const row = (name, a, b, unit, digits) =>
  console.log(`${name.padEnd(26)} ours ${median(a).toFixed(digits)} ${unit}   chromium --app ${median(b).toFixed(digits)} ${unit}   ratio ${(median(a) / median(b)).toFixed(2)}   (pairwise median ${median(a.map((x, i) => x / b[i])).toFixed(2)})`);
console.log(`start-up benchmark, ${runs} runs each, medians`);
row("start to page loaded", ours.map((r) => r.seconds), theirs.map((r) => r.seconds), "s", 3);
row("memory of process tree", ours.map((r) => r.mib), theirs.map((r) => r.mib), "MiB PSS", 0);
console.log("targets: start-up ratio <= 0.50, memory ratio <= 0.33");

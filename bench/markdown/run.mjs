// Runs the Markdown benchmark in V8 (this Node) and in JavaScriptCore (the desktop host's engine,
// through jsc-run.c when the javascriptcoregtk-4.1 development files are present) and prints
// each figure as a ratio against a baseline timed in the same run and engine.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { workloadBundle } from "./bundle.mjs";

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, "node_modules", "markdown-it"))) {
  console.error("markdown-it is missing: run `npm ci` in bench/markdown (or use bench/markdown/run).");
  process.exit(2);
}
const bundle = workloadBundle();

const results = [];
vm.runInThisContext(bundle);
results.push({ engine: "V8 (Node " + process.versions.node + ")", rows: globalThis.__runBench() });

const work = mkdtempSync(join(tmpdir(), "md-bench-"));
try {
  const pc = spawnSync("pkg-config", ["--cflags", "--libs", "javascriptcoregtk-4.1"], { encoding: "utf8" });
  if (pc.status !== 0) {
    console.log("JavaScriptCore: skipped (no javascriptcoregtk-4.1 development files)\n");
  } else {
    const runner = join(work, "jsc-run");
    execFileSync("cc", ["-O2", "-o", runner, join(here, "jsc-run.c"), ...pc.stdout.trim().split(/\s+/)]);
    const script = join(work, "bench.js");
    writeFileSync(script, bundle + "\nJSON.stringify(globalThis.__runBench());\n");
    const version = spawnSync("pkg-config", ["--modversion", "javascriptcoregtk-4.1"], { encoding: "utf8" }).stdout.trim();
    const out = execFileSync(runner, [script], { encoding: "utf8", maxBuffer: 1 << 20 });
    results.push({ engine: `JavaScriptCore (WebKitGTK ${version})`, rows: JSON.parse(out) });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

for (const { engine, rows } of results) {
  console.log(engine);
  for (const r of rows) {
    const ratio = r.ms / r.baselineMs;
    console.log(
      `  ${r.name.padEnd(56)} ${r.ms.toFixed(2).padStart(9)} ms   vs ${r.baseline.padEnd(32)} ${r.baselineMs.toFixed(2).padStart(9)} ms   ratio ${ratio.toFixed(2)}`,
    );
  }
  console.log("");
}

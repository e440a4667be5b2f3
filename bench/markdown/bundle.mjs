// The workload as one script that runs in any engine (Node, a page, JavaScriptCore), built with
// the esbuild that comes with the web UI's own tool chain.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

export function workloadBundle() {
  const esbuild = createRequire(join(here, "../../apps/desktop/package.json"))("esbuild");
  return esbuild.buildSync({
    entryPoints: [join(here, "workload.ts")],
    bundle: true,
    write: false,
    format: "iife",
    platform: "neutral",
    mainFields: ["module", "main"],
    target: "es2022",
    logLevel: "error",
  }).outputFiles[0].text;
}

// Starts the reference central service as a real process on loopback: free ports, a temporary
// data folder, the test page's origin allowed (as its public address), and its test-control API.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page, Route } from "playwright-core";
import { freePort, portAccepts, waitFor } from "./net";
import { REPO_ROOT, removeTree } from "./paths";

/** Where the page's build looks for the central service unless told otherwise at build time. */
export const PAGE_CENTRAL_ORIGIN = "http://127.0.0.1:4620";

/** $K27_CENTRAL_BIN, else the build's bin/ ($K27_BUILD_DIR, else build/), else null. */
export function findCentralBinary(): string | null {
  const fromEnv = process.env.K27_CENTRAL_BIN;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  const build = process.env.K27_BUILD_DIR ?? join(REPO_ROOT, "build");
  const bin = join(build, "bin", "k27-central");
  return existsSync(bin) ? bin : null;
}

export function centralMissing(): string | null {
  return findCentralBinary() ? null : "the central service is not built (cmake --build <dir> --target k27-central, or set K27_CENTRAL_BIN)";
}

export interface CentralRequest {
  method: string;
  path: string;
  body?: unknown;
}

export interface TestCentral {
  base: string;
  /** POSTs to the test-control API and returns its JSON answer. */
  control(path: string, body?: unknown): Promise<Record<string, unknown>>;
  /** What the service received (secret fields redacted by the service itself). */
  requests(): Promise<CentralRequest[]>;
  dispose(): Promise<void>;
  output(): string;
}

export async function startCentral(publicOrigin: string): Promise<TestCentral> {
  const bin = findCentralBinary();
  if (!bin) throw new Error(centralMissing()!);
  const data = mkdtempSync(join(tmpdir(), "k27-e2e-central-"));
  const port = await freePort();
  const controlPort = await freePort();
  let log = "";
  const child: ChildProcess = spawn(
    bin,
    ["--data", data, "--port", String(port), "--control-port", String(controlPort), "--public-url", publicOrigin],
    { env: { ...process.env, HOME: data }, stdio: ["ignore", "pipe", "pipe"] },
  );
  child.stdout?.on("data", (d) => (log += d));
  child.stderr?.on("data", (d) => (log += d));
  await waitFor("the central service to listen", async () => {
    if (child.exitCode !== null) throw new Error(`k27-central exited early:\n${log}`);
    return (await portAccepts(port)) && (await portAccepts(controlPort));
  });
  const control = async (path: string, body?: unknown) => {
    const get = path.endsWith("/requests");
    const res = await fetch(`http://127.0.0.1:${controlPort}${path}`, {
      method: get ? "GET" : "POST",
      headers: get ? {} : { "content-type": "application/json" },
      body: get ? undefined : JSON.stringify(body ?? {}),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`central control ${path}: ${res.status} ${text}`);
    return (text ? JSON.parse(text) : {}) as Record<string, unknown>;
  };
  return {
    base: `http://127.0.0.1:${port}`,
    control,
    requests: async () => ((await control("/control/requests")).requests ?? []) as CentralRequest[],
    dispose: async () => {
      if (child.exitCode === null) {
        await new Promise<void>((resolve) => {
          child.once("exit", () => resolve());
          child.kill("SIGTERM");
          setTimeout(() => child.kill("SIGKILL"), 5000).unref();
        });
      }
      removeTree(data);
    },
    output: () => log,
  };
}

/** The page talks to the central service at its built-in address; this sends it to the test's. */
export async function routeCentral(target: Page | BrowserContext, centralBase: string): Promise<void> {
  await target.route(`${PAGE_CENTRAL_ORIGIN}/**`, async (route: Route) => {
    const url = centralBase + route.request().url().slice(PAGE_CENTRAL_ORIGIN.length);
    try {
      await route.fulfill({ response: await route.fetch({ url, maxRedirects: 0 }) });
    } catch {
      await route.abort("connectionrefused").catch(() => undefined);
    }
  });
}

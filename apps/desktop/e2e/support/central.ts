// Starts the reference central service as a real process on loopback: free ports, a temporary
// data folder, the test page's origin allowed (--public-url), and its test-control API.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { freePort, portAccepts, waitFor } from "./net";
import { REPO_ROOT, removeTree } from "./paths";

/** k27-central from $K27_BUILD_DIR/bin (the project's build/ by default), or null. */
export function findCentralBinary(): string | null {
  const dir = process.env.K27_BUILD_DIR ? resolve(process.env.K27_BUILD_DIR) : join(REPO_ROOT, "build");
  const bin = join(dir, "bin", "k27-central");
  return existsSync(bin) ? bin : null;
}

export function centralMissing(): string | null {
  return findCentralBinary() ? null : "k27-central is not built (cmake --build <dir> --target k27-central, or set K27_BUILD_DIR)";
}

export interface TestCentral {
  base: string;
  /** POSTs to the test-control API and returns its JSON answer. */
  control<T = Record<string, unknown>>(path: string, body?: unknown): Promise<T>;
  /** GETs the test-control API. */
  read<T = Record<string, unknown>>(path: string): Promise<T>;
  dispose(): Promise<void>;
  output(): string;
}

export async function startCentral(options: { publicUrl: string }): Promise<TestCentral> {
  const bin = findCentralBinary();
  if (!bin) throw new Error(centralMissing()!);
  const data = mkdtempSync(join(tmpdir(), "k27-e2e-central-"));
  const port = await freePort();
  const controlPort = await freePort();
  let log = "";
  const child: ChildProcess = spawn(
    bin,
    ["--port", String(port), "--control-port", String(controlPort), "--data", join(data, "central"), "--public-url", options.publicUrl],
    { env: { ...process.env, HOME: data }, stdio: ["ignore", "pipe", "pipe"] },
  );
  child.stdout?.on("data", (d) => (log += d));
  child.stderr?.on("data", (d) => (log += d));
  let exited = false;
  child.once("exit", () => (exited = true));
  await waitFor("the central to listen", async () => {
    if (exited) throw new Error(`k27-central exited early:\n${log}`);
    return (await portAccepts(port)) && (await portAccepts(controlPort));
  });
  const controlBase = `http://127.0.0.1:${controlPort}`;
  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const res = await fetch(controlBase + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return (text ? JSON.parse(text) : {}) as T;
  };
  return {
    base: `http://127.0.0.1:${port}`,
    control: (path, body) => call("POST", path, body ?? {}),
    read: (path) => call("GET", path),
    output: () => log,
    dispose: async () => {
      if (!exited) {
        const gone = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await gone;
      }
      removeTree(data);
    },
  };
}

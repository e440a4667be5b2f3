// Starts the reference kernel as a real process on loopback: free ports, a temporary HOME, the
// test page's origin allowed, and the test-control API for faults and scripted events.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { findKernelBinary, removeTree } from "./paths";
import { freePort, portAccepts, waitFor } from "./net";

export interface KernelFault {
  method?: string;
  /** A regular expression matched against the request path. */
  path: string;
  status?: number;
  body?: unknown;
  delayMs?: number;
  hang?: boolean;
  times?: number;
}

export interface SeenRequest {
  method: string;
  path: string;
  body?: unknown;
  [key: string]: unknown;
}

export interface TestKernel {
  port: number;
  controlPort: number;
  /** http://127.0.0.1:<port> */
  base: string;
  token: string;
  home: string;
  /** POSTs to the test-control API and returns its JSON answer. */
  control(path: string, body?: unknown): Promise<unknown>;
  fault(fault: KernelFault): Promise<unknown>;
  requests(): Promise<SeenRequest[]>;
  /** Stops the process; the home stays until `dispose`, so a restart finds its data. */
  stop(): Promise<void>;
  /** Starts it again on the same ports and home. */
  restart(): Promise<void>;
  dispose(): Promise<void>;
  /** What the kernel printed, for a failing test's message. */
  output(): string;
}

export interface StartKernelOptions {
  /** Origins the kernel answers CORS for, besides the application's own. */
  allowedOrigins?: string[];
  /** Extra fields of the kernel's config file. */
  config?: Record<string, unknown>;
}

export async function startKernel(options: StartKernelOptions = {}): Promise<TestKernel> {
  const bin = findKernelBinary();
  if (!bin) throw new Error("k27-kernel is not built (cmake --build <dir> --target k27-kernel, or set K27_KERNEL_BIN)");
  const home = mkdtempSync(join(tmpdir(), "k27-e2e-home-"));
  const port = await freePort();
  const controlPort = await freePort();
  mkdirSync(join(home, ".k27"), { recursive: true, mode: 0o700 });
  writeFileSync(
    join(home, ".k27", "config.json"),
    JSON.stringify({ port, allowedOrigins: options.allowedOrigins ?? [], ...options.config }, null, 2),
  );

  let child: ChildProcess | undefined;
  let log = "";
  const launch = async () => {
    child = spawn(bin, ["--port", String(port), "--control-port", String(controlPort)], {
      env: { ...process.env, HOME: home },
      stdio: ["ignore", "pipe", "pipe"],
    });
    child.stdout?.on("data", (d) => (log += d));
    child.stderr?.on("data", (d) => (log += d));
    let exited = false;
    child.once("exit", () => (exited = true));
    await waitFor("the kernel to listen", async () => {
      if (exited) throw new Error(`k27-kernel exited early:\n${log}`);
      return (await portAccepts(port)) && (await portAccepts(controlPort));
    });
  };
  await launch();

  const secrets = JSON.parse(readFileSync(join(home, ".k27", "secrets.json"), "utf8")) as Record<string, string>;
  const token = secrets["k27-server-token"];
  const controlBase = `http://127.0.0.1:${controlPort}`;

  const control = async (path: string, body?: unknown): Promise<unknown> => {
    const res = await fetch(controlBase + path, {
      method: body === undefined && path.endsWith("/requests") ? "GET" : "POST",
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`control ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };

  const stop = async () => {
    const c = child;
    if (!c || c.exitCode !== null || c.signalCode !== null) return;
    await new Promise<void>((resolve) => {
      c.once("exit", () => resolve());
      c.kill("SIGTERM");
      setTimeout(() => c.kill("SIGKILL"), 5000).unref();
    });
  };

  return {
    port,
    controlPort,
    base: `http://127.0.0.1:${port}`,
    token,
    home,
    control,
    fault: (fault) => control("/control/fault", fault),
    requests: async () => {
      const answer = (await control("/control/requests")) as SeenRequest[] | { requests: SeenRequest[] };
      return Array.isArray(answer) ? answer : answer.requests;
    },
    stop,
    restart: async () => {
      await stop();
      await launch();
    },
    dispose: async () => {
      await stop();
      removeTree(home);
    },
    output: () => log,
  };
}

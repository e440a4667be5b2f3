// Drives the real desktop host under Xvfb through WebKitGTK's WebDriver. The host only accepts
// automation with KELO_AUTOMATION=1, which the driver passes on through its own environment.
import { spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, chmodSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";
import { removeTree } from "../support/paths";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");
export const buildDir = process.env.K27_BUILD_DIR ? resolve(process.env.K27_BUILD_DIR) : join(repoRoot, "build");
export const hostBinary = join(buildDir, "bin", "k27code-desktop");
export const kernelBinary = join(buildDir, "bin", "k27-kernel");
export const fixtureKernel = join(buildDir, "apps", "desktop", "host", "tests", "k27-fixture-kernel");
const driverBinary = "/usr/bin/WebKitWebDriver";

/** Why the host cannot be driven here, or null when it can. */
export function hostUnavailableReason(): string | null {
  if (!process.env.DISPLAY) return "no display server (run the suite under xvfb-run)";
  if (!existsSync(driverBinary)) return "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)";
  if (!existsSync(hostBinary)) return `the host is not built (${hostBinary})`;
  return null;
}

export async function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      const port = typeof address === "object" && address ? address.port : 0;
      server.close(() => ok(port));
    });
  });
}

/**
 * A folder laid out like an installed application: the host binary with a kernel of the test's
 * choice next to it (the host looks for `k27-kernel` in its own folder only).
 */
export function stageApp(kernel: string | null): { dir: string; host: string; cleanup: () => void } {
  const dir = mkdtempSync(join(tmpdir(), "k27-app-"));
  const host = join(dir, "k27code-desktop");
  copyFileSync(hostBinary, host);
  chmodSync(host, 0o755);
  if (kernel) {
    copyFileSync(kernel, join(dir, "k27-kernel"));
    chmodSync(join(dir, "k27-kernel"), 0o755);
  }
  return { dir, host, cleanup: () => removeTree(dir) };
}

export interface HostOptions {
  /** Host executable; defaults to build/bin/k27code-desktop. */
  binary?: string;
  /** Extra environment for the host (HOME should be a temporary folder). */
  env: Record<string, string>;
}

type Json = unknown;

export class HostSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly id: string,
  ) {}

  static async start(options: HostOptions): Promise<HostSession> {
    const port = await freePort();
    const env = { ...process.env, ...options.env, KELO_AUTOMATION: "1", K27_NO_GPU: "1" };
    const driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
    let driverLog = "";
    driver.stderr?.on("data", (chunk) => (driverLog += String(chunk)));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        const status = await fetch(`${base}/status`);
        if (status.ok) break;
      } catch {
        /* not listening yet */
      }
      if (i > 100 || driver.exitCode !== null) {
        driver.kill("SIGKILL");
        throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      }
      await sleep(100);
    }
    const created = await call(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary: options.binary ?? hostBinary, args: [] } },
      },
    }).catch((error) => {
      driver.kill("SIGKILL");
      throw new Error(`${String(error)}\n${driverLog}`);
    });
    const session = new HostSession(driver, base, (created as { sessionId: string }).sessionId);
    await session.waitFor(() => document.readyState === "complete" && !!document.getElementById("root"));
    return session;
  }

  private path(suffix: string): string {
    return `/session/${this.id}${suffix}`;
  }

  /** Runs a function body in the page; a returned promise is awaited. */
  async execute<T = Json>(body: string, ...args: Json[]): Promise<T> {
    return (await call(this.base, "POST", this.path("/execute/sync"), { script: body, args })) as T;
  }

  /**
   * Calls __KELO_HOST__.invoke in the page and returns {ok, value} or {ok: false, error}: WebDriver
   * reports a promise rejected with a plain string as "unknown error", so the script catches it.
   */
  async invoke(name: string, args: Json = {}): Promise<{ ok: true; value: Json } | { ok: false; error: string }> {
    return this.execute(
      `return window.__KELO_HOST__.invoke(arguments[0], arguments[1]).then(
         (value) => ({ ok: true, value }), (error) => ({ ok: false, error: typeof error === "string" ? error : "NOT A STRING: " + String(error) }));`,
      name,
      args,
    );
  }

  /** Polls a predicate (given as a function) in the page until it holds. */
  async waitFor(predicate: () => unknown, timeoutMs = 20_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await this.execute<boolean>(`return !!(${predicate.toString()})();`)) return;
      } catch {
        /* page between loads */
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate.toString()}`);
      await sleep(100);
    }
  }

  url(): Promise<string> {
    return call(this.base, "GET", this.path("/url")) as Promise<string>;
  }
  title(): Promise<string> {
    return call(this.base, "GET", this.path("/title")) as Promise<string>;
  }
  windowHandles(): Promise<string[]> {
    return call(this.base, "GET", this.path("/window/handles")) as Promise<string[]>;
  }
  windowHandle(): Promise<string> {
    return call(this.base, "GET", this.path("/window")) as Promise<string>;
  }
  async switchToWindow(handle: string): Promise<void> {
    await call(this.base, "POST", this.path("/window"), { handle });
  }
  windowRect(): Promise<{ x: number; y: number; width: number; height: number }> {
    return call(this.base, "GET", this.path("/window/rect")) as Promise<{ x: number; y: number; width: number; height: number }>;
  }
  setWindowRect(rect: { width: number; height: number }) {
    return call(this.base, "POST", this.path("/window/rect"), rect) as Promise<{ width: number; height: number }>;
  }
  async findCss(selector: string): Promise<string> {
    const found = (await call(this.base, "POST", this.path("/element"), { using: "css selector", value: selector })) as Record<string, string>;
    return Object.values(found)[0];
  }
  async click(elementId: string): Promise<void> {
    await call(this.base, "POST", this.path(`/element/${elementId}/click`), {});
  }
  /** Types into an element as a user would: real key events, one per character. */
  async type(elementId: string, text: string): Promise<void> {
    await call(this.base, "POST", this.path(`/element/${elementId}/value`), { text });
  }
  /** The element a script returns (a DOM node), as a WebDriver element id; null when it returns none. */
  async elementFrom(body: string, ...args: Json[]): Promise<string | null> {
    const found = (await this.execute<Record<string, string> | null>(body, ...args)) ?? null;
    return found ? Object.values(found)[0] : null;
  }
  /** Clicks the enabled button named `name` (its aria-label, else its text), waiting for it to appear. */
  async clickButton(name: string, timeoutMs = 20_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const id = await this.elementFrom(
        `return [...document.querySelectorAll("button")].find((b) => !b.disabled && (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]) ?? null;`,
        name,
      ).catch(() => null);
      if (id) return this.click(id);
      if (Date.now() > deadline) throw new Error(`no enabled button named ${JSON.stringify(name)}`);
      await sleep(100);
    }
  }
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await call(this.base, "GET", this.path("/screenshot"))) as string, "base64");
  }

  /**
   * Ends the session (the host quits), stops the driver, and waits for the host and WebKit's helper
   * processes to be gone: they write into HOME while they quit, which would race its removal.
   */
  async close(): Promise<void> {
    const started = this.driver.pid ? processTree(this.driver.pid).filter((pid) => pid !== this.driver.pid) : [];
    await call(this.base, "DELETE", this.path("")).catch(() => {});
    this.driver.kill("SIGTERM");
    await new Promise((done) => {
      if (this.driver.exitCode !== null) return done(null);
      this.driver.once("exit", done);
      setTimeout(() => {
        this.driver.kill("SIGKILL");
        done(null);
      }, 3000);
    });
    for (let i = 0; i < 100 && started.some(running); i++) await sleep(100);
  }
}

/** The fields of /proc/<pid>/stat after the command name, which may itself hold spaces. */
function procStat(pid: number): string[] | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

function running(pid: number): boolean {
  const fields = procStat(pid);
  return fields !== null && fields[0] !== "Z";
}

/** A process and all its descendants. */
function processTree(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const parent = Number(procStat(Number(name))?.[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent)!.push(Number(name));
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

async function call(base: string, method: string, path: string, body?: Json): Promise<Json> {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed: { value?: Json } = {};
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${path}: ${response.status} ${text}`);
  }
  if (!response.ok) throw new Error(`WebDriver ${method} ${path}: ${response.status} ${JSON.stringify(parsed.value)}`);
  return parsed.value;
}

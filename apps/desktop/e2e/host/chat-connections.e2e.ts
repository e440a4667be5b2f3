// The chat in the real desktop host under Xvfb, with as many event subscribers as a busy user
// has: the main window's workspace, chat and terminal panel, plus two pop-out chats. Sending and
// approving must still get through the web view's connection limit for the kernel's host (with a
// stream per subscriber, the turn requests used to wait behind five open streams for good).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { afterAll, beforeAll, expect, it } from "vitest";
import { portAccepts, waitFor } from "../support/net";
import { findKernelBinary, removeTree } from "../support/paths";
import { describeNeeding, firstMissing, kernelMissing, requireOrSkip } from "../support/prerequisites";
import { freePort, HostSession, hostUnavailableReason } from "./webdriver";

const KERNEL_PORT = 4618; // the page's fixed kernel address
const kernelBinary = findKernelBinary();

describeNeeding("chat in the desktop host", firstMissing(hostUnavailableReason(), kernelMissing()), () => {
  let home: string;
  let kernel: ChildProcess | undefined;
  let controlPort: number;
  let host: HostSession;
  let portTaken: string | null = null;
  let log = "";

  const control = async (path: string, body?: unknown) => {
    const res = await fetch(`http://127.0.0.1:${controlPort}${path}`, {
      method: path.endsWith("/requests") ? "GET" : "POST",
      headers: { "content-type": "application/json" },
      body: path.endsWith("/requests") ? undefined : JSON.stringify(body ?? {}),
    });
    if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
    return (await res.json()) as Record<string, unknown>;
  };

  beforeAll(async () => {
    // The page always talks to 127.0.0.1:4618, so the kernel must listen there.
    if (await portAccepts(KERNEL_PORT)) {
      portTaken = `something already listens on 127.0.0.1:${KERNEL_PORT}`;
      return;
    }
    home = mkdtempSync(join(tmpdir(), "k27-host-chat-"));
    mkdirSync(join(home, ".k27"), { recursive: true, mode: 0o700 });
    writeFileSync(join(home, ".k27", "config.json"), JSON.stringify({ port: KERNEL_PORT }));
    controlPort = await freePort();
    kernel = spawn(kernelBinary!, ["--port", String(KERNEL_PORT), "--control-port", String(controlPort)], {
      env: { ...process.env, HOME: home },
      stdio: ["ignore", "pipe", "pipe"],
    });
    kernel.on("exit", (code, signal) => (log += `\n[kernel exited: ${code ?? signal}]`));
    kernel.stdout?.on("data", (d) => (log += d));
    kernel.stderr?.on("data", (d) => (log += d));
    await waitFor("the kernel to listen", async () => {
      if (kernel!.exitCode !== null) throw new Error(`k27-kernel exited:\n${log}`);
      return (await portAccepts(KERNEL_PORT)) && (await portAccepts(controlPort));
    });
    await control("/control/seed", {
      setup: { onboarded: true },
      sessions: ["main", "pop-a", "pop-b"].map((id) => ({
        session: { id, title: `Chat ${id}` },
        history: [{ user: `hola ${id}`, assistant: `historia de ${id}` }],
      })),
    });
    host = await HostSession.start({ env: { HOME: home } });
  });

  afterAll(async () => {
    await host?.close();
    kernel?.kill("SIGTERM");
    if (home) removeTree(home);
  });

  async function pageHas(text: string, timeoutMs = 20_000): Promise<void> {
    if (process.env.K27_E2E_TRACE) console.log("waiting for", text);
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await host.execute<boolean>("return document.body.innerText.includes(arguments[0]);", text)) return;
      } catch {
        /* page between loads */
      }
      if (Date.now() > deadline) {
        const seen = (await control("/control/requests").catch(() => ({ requests: [] }))).requests as { method: string; path: string }[];
        const shown = await host.execute<string>("return document.body.innerText;").catch(() => "");
        throw new Error(
          `the page never showed ${JSON.stringify(text)}; it shows:\n${shown}\nlast requests:\n` +
            seen.slice(-15).map((r) => `${r.method} ${r.path}`).join("\n"),
        );
      }
      await sleep(100);
    }
  }

  // By selector rather than label: the web view picks its own language.
  async function clickButton(selector: string): Promise<void> {
    const ok = await host.execute<boolean>("const b = document.querySelector(arguments[0]); if (!b) return false; b.click(); return true;", selector);
    if (!ok) throw new Error(`nothing to click at ${selector}`);
  }

  async function waitForSelector(selector: string): Promise<void> {
    const deadline = Date.now() + 20_000;
    while (!(await host.execute<boolean>("return !!document.querySelector(arguments[0]);", selector).catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`nothing appeared at ${selector}`);
      await sleep(100);
    }
  }

  async function sendMessage(text: string): Promise<void> {
    await host.execute(
      `const box = document.querySelector(".composer-input");
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, arguments[0]);
       box.dispatchEvent(new Event("input", { bubbles: true }));`,
      text,
    );
    await host.waitFor(() => !!document.querySelector(".send-btn"));
    await clickButton(".composer .send-btn");
  }

  async function switchTo(urlEnd: string): Promise<void> {
    for (let i = 0; i < 100; i++) {
      for (const handle of await host.windowHandles()) {
        await host.switchToWindow(handle);
        if ((await host.url()).endsWith(urlEnd)) return;
      }
      await sleep(100);
    }
    throw new Error(`no window at ${urlEnd}`);
  }

  it("sends and approves in two pop-outs and the main window with five event subscribers across three windows", { timeout: 240_000 }, async (ctx) => {
    requireOrSkip(ctx, portTaken);
    await host.waitFor(() => document.querySelectorAll(".side-row").length === 3, 60_000).catch(async (e) => {
      // Say what the window shows instead: a boot error or an empty list.
      const token = JSON.parse(readFileSync(join(home, ".k27", "secrets.json"), "utf8"))["k27-server-token"];
      const listed = await fetch(`http://127.0.0.1:${KERNEL_PORT}/sessions?all=1`, { headers: { authorization: `Bearer ${token}` } })
        .then((r) => r.text())
        .catch((x) => String(x));
      const { spawnSync } = await import("node:child_process");
      const ps = spawnSync("ps", ["-eo", "pid,ppid,stat,cmd"], { encoding: "utf8" }).stdout.split("\n").filter((l) => l.includes("k27"));
      console.log("PROCS\n" + ps.join("\n") + "\nmine " + kernel!.pid);
      const hostLog = join(home, ".k27", "logs", "kernel.log");
      if (existsSync(hostLog)) console.log("HOST KERNEL LOG\n" + readFileSync(hostLog, "utf8"));
      const seen = await fetch(`http://127.0.0.1:${controlPort}/control/requests`).then((r) => r.text()).catch((x) => String(x));
      throw new Error(`${String(e)}\n${await host.execute<string>("return document.body.innerText;")}\nkernel (exit ${kernel?.exitCode}): ${log}\nlisted: ${listed}\nseen: ${seen}`);
    });

    // Main window: the chat on a session with its terminal panel open.
    await host.click(await host.findCss('.side-row[data-session="main"]'));
    await pageHas("historia de main");
    await clickButton(".chat-actions button[aria-pressed]");
    await host.waitFor(() => !!document.querySelector('[data-testid="terminal-panel"] .activity-feed-log'));

    // Two chats in their own windows.
    for (const id of ["pop-a", "pop-b"]) {
      await host.execute(`document.querySelector('.side-row[data-session="${id}"] .side-row-btn').click();`);
    }
    await switchTo("?chat=pop-a");
    await pageHas("historia de pop-a", 60_000);
    await switchTo("?chat=pop-b");
    await pageHas("historia de pop-b", 60_000);

    // A turn that asks first, in one pop-out.
    await control("/control/script", {
      sessionId: "pop-a",
      steps: [{ approval: { tool: "Bash", input: { command: "make" }, risk: "Bash: make" } }, { delta: "compilado en A", when: "allowed" }, { completed: true }],
    });
    await switchTo("?chat=pop-a");
    await sendMessage("compila");
    await waitForSelector(".tl-approval .tl-approval-actions .btn-accent");
    await clickButton(".tl-approval .tl-approval-actions .btn-accent");
    await pageHas("compilado en A");
    await waitForSelector(".tl-approval .tl-outcome");

    // A plain turn in the other pop-out.
    await control("/control/script", { sessionId: "pop-b", steps: [{ delta: "respuesta en B" }, { completed: true }] });
    await switchTo("?chat=pop-b");
    await sendMessage("hola B");
    await pageHas("respuesta en B");

    // And in the main window, whose terminal panel logs the turn too.
    await control("/control/script", { sessionId: "main", steps: [{ tool: { name: "Bash", input: { command: "ls" }, output: "a.txt\n" } }, { delta: "listo en main" }, { completed: true }] });
    await switchTo("index.html");
    await sendMessage("lista archivos");
    await pageHas("listo en main");
    await host.waitFor(() => (document.querySelector('[data-testid="terminal-panel"]') as HTMLElement | null)?.innerText.includes("⚙ Bash: ls") ?? false);

    // Workspace, chat and terminal panel of a page share one stream: three windows, three streams.
    const subscribers = async () =>
      ((await (await fetch(`http://127.0.0.1:${KERNEL_PORT}/health`)).json()) as { subscribers: number }).subscribers;
    const deadline = Date.now() + 20_000;
    while ((await subscribers()) !== 3 && Date.now() < deadline) await sleep(200);
    expect(await subscribers()).toBe(3);
  });
});

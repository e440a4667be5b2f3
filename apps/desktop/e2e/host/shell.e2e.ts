// The real host under Xvfb: its window, its pages, the bridge and the kernel commands, with a
// fixture kernel next to a staged copy of the host.
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { afterAll, beforeAll, expect, it } from "vitest";
import { HostSession, buildDir, fixtureKernel, freePort, hostUnavailableReason, stageApp } from "./webdriver";
import { removeTree } from "../support/paths";
import { describeNeeding } from "../support/prerequisites";

// How long the staged kernel takes before it opens its port, like a real one reading its home.
const KERNEL_START_DELAY_MS = 600;

/** The fixture kernel behind a wrapper that waits first; `exec` keeps the pid the fixture logs. */
function slowStartingKernel(dir: string): string {
  const wrapper = join(dir, "slow-kernel");
  writeFileSync(wrapper, `#!/bin/sh\nsleep ${KERNEL_START_DELAY_MS / 1000}\nexec '${fixtureKernel}' "$@"\n`, { mode: 0o755 });
  return wrapper;
}

describeNeeding("desktop host shell", hostUnavailableReason(), () => {
  let host: HostSession;
  let app: ReturnType<typeof stageApp>;
  let home: string;
  let kernelPort: number;
  let opened: string;

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "k27-home-"));
    kernelPort = await freePort();
    app = stageApp(slowStartingKernel(home));
    // The system's URL handler is a recorder, so links handed to it can be checked.
    const data = join(home, "data");
    const config = join(home, "config");
    opened = join(home, "opened.txt");
    mkdirSync(join(data, "applications"), { recursive: true });
    mkdirSync(config, { recursive: true });
    const recorder = join(home, "record-url");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    writeFileSync(
      join(data, "applications", "k27-recorder.desktop"),
      `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n`,
    );
    writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${join(home, "Descargas")}"\n`);
    writeFileSync(
      join(config, "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/http=k27-recorder.desktop\nx-scheme-handler/https=k27-recorder.desktop\nx-scheme-handler/mailto=k27-recorder.desktop\n",
    );
    host = await HostSession.start({
      binary: app.host,
      env: {
        HOME: home,
        XDG_DATA_HOME: data,
        XDG_CONFIG_HOME: config,
        K27_FIXTURE_LIFETIME_MS: "120000",
      },
    });
  });

  afterAll(async () => {
    await host?.close();
    // Stop the fixture kernel the host started (it outlives the host by design).
    const log = home ? join(home, ".k27", "logs", "kernel.log") : "";
    if (log && existsSync(log)) {
      for (const match of readFileSync(log, "utf8").matchAll(/pid=(\d+)/g)) {
        try {
          process.kill(Number(match[1]), "SIGTERM");
        } catch {
          /* already gone */
        }
      }
    }
    app?.cleanup();
    if (home) removeTree(home);
  });

  it("opens the main window on the embedded page with the bridge", async () => {
    expect(await host.url()).toBe("kelo://app/index.html");
    expect(await host.title()).toBe("Kelo Code");
    const bridge = await host.execute<{ label: string; invoke: string; listen: string; frozen: boolean }>(
      "const h = window.__KELO_HOST__; return { label: h.label, invoke: typeof h.invoke, listen: typeof h.listen, frozen: Object.isFrozen(h) };",
    );
    expect(bridge).toEqual({ label: "main", invoke: "function", listen: "function", frozen: true });
    const rect = await host.windowRect();
    expect([rect.width, rect.height]).toEqual([1240, 800]);
    // The page's own requests for its files are served; an unknown path is a 404, not a failure.
    const statuses = await host.execute<number[]>(
      "return Promise.all(['./manifest.webmanifest', './sw.js', './icon-512.png', './nope.js'].map((u) => fetch(u).then((r) => r.status)));",
    );
    expect(statuses).toEqual([200, 200, 200, 404]);
    const type = await host.execute<string>("return fetch('./manifest.webmanifest').then((r) => r.headers.get('content-type'));");
    expect(type).toBe("application/manifest+json");
  });

  it("refuses unknown commands and bad arguments without running anything", async () => {
    expect(await host.invoke("no_such_command")).toEqual({ ok: false, error: "command no_such_command not found" });
    expect(await host.invoke("Ensure_Kernel", { port: kernelPort })).toMatchObject({ ok: false });
    for (const args of [{ port: 70000 }, { port: String(kernelPort) }, {}]) {
      const result = await host.invoke("ensure_kernel", args);
      expect(result.ok).toBe(false);
      if (!result.ok) expect(result.error).toContain("invalid args `port`");
    }
  });

  it("reports, starts and hands over the kernel", async () => {
    // The page's boot starts a kernel on the default port first and, with no token in this home,
    // ends on its error screen; only then may kernels started here open the test's own port.
    await host.waitFor(() => !!document.querySelector('[data-testid="boot-error"]'), 30_000);
    mkdirSync(join(home, ".k27"), { recursive: true });
    writeFileSync(join(home, ".k27", "fixture-ports"), String(kernelPort));
    const before = await host.invoke("kernel_diag", { port: kernelPort });
    expect(before).toMatchObject({ ok: true, value: { binFound: true, portOpen: false, healthFromHost: null, os: "linux" } });
    expect(await host.invoke("kernel_token")).toEqual({
      ok: false,
      error: "sin token — el kernel aún no ha corrido en este equipo",
    });

    // While the kernel starts, the page's timers keep firing and the host keeps answering other
    // commands on its main loop; both are counted only up to the moment ensure_kernel answers. With
    // the start on the main loop no other answer could come first.
    const during = await host.execute<{ answer: unknown; waitedMs: number; ticks: number; answered: number }>(
      `const host = window.__KELO_HOST__;
       let ticks = 0, answered = 0, settled = false;
       const timer = setInterval(() => ticks++, 10);
       const since = performance.now();
       const starting = host.invoke("ensure_kernel", { port: arguments[0] });
       const ask = () => host.invoke("shell:app.version").then(() => { if (!settled) { answered++; ask(); } });
       ask();
       const settle = (answer) => {
         settled = true;
         clearInterval(timer);
         return { answer, waitedMs: performance.now() - since, ticks, answered };
       };
       return starting.then((value) => settle({ ok: true, value }), (error) => settle({ ok: false, error: String(error) }));`,
      kernelPort,
    );
    expect(during.answer).toEqual({ ok: true, value: true });
    expect(during.waitedMs).toBeGreaterThanOrEqual(KERNEL_START_DELAY_MS);
    expect(during.ticks).toBeGreaterThanOrEqual(10);
    expect(during.answered).toBeGreaterThanOrEqual(3);

    const after = await host.invoke("kernel_diag", { port: kernelPort });
    expect(after).toMatchObject({ ok: true, value: { portOpen: true, healthFromHost: '{"uptimeSec":3,"fixture":true}' } });
    if (after.ok) expect((after.value as { logTail: string }).logTail).toContain("fixture kernel stderr line");

    writeFileSync(join(home, ".k27", "secrets.json"), JSON.stringify({ "k27-server-token": "tok-e2e" }));
    expect(await host.invoke("kernel_token")).toEqual({ ok: true, value: "tok-e2e" });
  });

  it("grants shell operations to the main window only", async () => {
    expect(await host.invoke("shell:app.version")).toEqual({ ok: true, value: "0.15.0" });
    await host.invoke("shell:test.dialog_answer", { answer: "/tmp/picked" });
    expect(await host.invoke("shell:dialog.open", { directory: true, multiple: false })).toEqual({ ok: true, value: "/tmp/picked" });

    const mainHandle = await host.windowHandle();
    const made = await host.invoke("shell:window.create", { label: "chat-abc", url: "index.html?chat=abc", title: "Tarea" });
    expect(made).toEqual({ ok: true, value: { created: true } });
    expect(await host.invoke("shell:window.create", { label: "chat-abc", url: "index.html?chat=abc" })).toEqual({
      ok: true,
      value: { created: false },
    });
    expect((await host.invoke("shell:window.create", { label: "panel-x", url: "https://example.com/" })).ok).toBe(false);

    let handles: string[] = [];
    for (let i = 0; i < 50 && handles.length < 2; i++) {
      handles = await host.windowHandles();
      await sleep(100);
    }
    const chat = handles.find((h) => h !== mainHandle)!;
    await host.switchToWindow(chat);
    await host.waitFor(() => !!(window as unknown as { __KELO_HOST__?: unknown }).__KELO_HOST__);
    expect(await host.url()).toBe("kelo://app/index.html?chat=abc");
    expect(await host.execute("return window.__KELO_HOST__.label")).toBe("chat-abc");
    const rect = await host.windowRect();
    expect([rect.width, rect.height]).toEqual([920, 720]);

    expect(await host.invoke("kernel_token")).toEqual({ ok: true, value: "tok-e2e" });
    for (const op of ["shell:dialog.open", "shell:app.version", "shell:window.create", "shell:opener.open"]) {
      const refused = await host.invoke(op, { url: "https://example.com/" });
      expect(refused).toEqual({ ok: false, error: `${op} not allowed on window chat-abc` });
    }
    await host.switchToWindow(mainHandle);
  });

  it("hands links meant for a new tab to the system's handler", async () => {
    await host.execute(`
      const a = document.createElement("a");
      a.id = "ext"; a.href = "https://example.com/docs?q=1"; a.target = "_blank"; a.textContent = "docs";
      document.body.appendChild(a);
      const b = document.createElement("a");
      b.id = "js"; b.href = "javascript:void(0)"; b.target = "_blank"; b.textContent = "js";
      document.body.appendChild(b);`);
    await host.click(await host.findCss("#js"));
    await host.click(await host.findCss("#ext"));
    let lines: string[] = [];
    for (let i = 0; i < 50 && lines.length === 0; i++) {
      await sleep(100);
      if (existsSync(opened)) lines = readFileSync(opened, "utf8").trim().split("\n");
    }
    expect(lines).toEqual(["https://example.com/docs?q=1"]);
    expect(await host.url()).toBe("kelo://app/index.html");
  });

  it("delivers files dragged in from another program as native drop events", async () => {
    const dragSource = join(buildDir, "apps", "desktop", "host", "tests", "k27-drag-source");
    const file = join(home, "informe final.txt");
    writeFileSync(file, "x");
    await host.execute("window.__drops = []; window.__KELO_HOST__.listen('drop', (e) => window.__drops.push(e));");
    // Without a window manager every window sits at the top left (the pop-out chat of an earlier test
    // covers 920×720 of the main window): the source goes to the right, the drop below the chat.
    const source = spawn(dragSource, ["1400", "100", file, "/etc/hosts"], { stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((ready) => source.stdout!.once("data", ready));
    await sleep(300);
    const xdo = (...args: string[]) => execFileSync("xdotool", args);
    const drag = async (path: number[][], release: boolean) => {
      xdo("mousemove", "1500", "200");
      await sleep(150);
      xdo("mousedown", "1");
      await sleep(150);
      for (const [x, y] of path) {
        xdo("mousemove", String(x), String(y));
        await sleep(120);
      }
      if (release) xdo("mouseup", "1");
      await sleep(600);
    };
    try {
      await drag([[1480, 205], [1400, 400], [1300, 760], [1100, 770], [1000, 760], [1005, 765]], true);
      const dropped = await host.execute<{ type: string; paths: string[] }[]>("return window.__drops.splice(0)");
      expect(dropped[0]).toEqual({ type: "leave", paths: [] }); // entering
      expect(dropped.slice(1, -1).every((e) => e.type === "over" && e.paths.length === 0)).toBe(true);
      expect(dropped.length).toBeGreaterThan(2);
      expect(dropped.at(-1)).toEqual({ type: "drop", paths: [file, "/etc/hosts"] });

      // In and out again without releasing: it ends with "leave", and nothing is dropped.
      await drag([[1400, 400], [1300, 760], [1100, 765], [1105, 770], [1300, 400], [1500, 200]], false);
      xdo("mouseup", "1");
      await sleep(400);
      const passed = await host.execute<{ type: string }[]>("return window.__drops.splice(0)");
      expect(passed.map((e) => e.type)).not.toContain("drop");
      expect(passed.at(-1)?.type).toBe("leave");
    } finally {
      source.kill();
    }
  });

  it("saves a download the page starts in the download folder without overwriting", async () => {
    const save = (text: string) =>
      host.execute(
        `const a = document.createElement("a");
         a.href = URL.createObjectURL(new Blob([arguments[0]], { type: "application/json" }));
         a.download = arguments[1];
         document.body.appendChild(a); a.click(); a.remove();`,
        text,
        "kelo-sesion-abcd1234-2026-12-16.json",
      );
    const dir = join(home, "Descargas");
    const first = join(dir, "kelo-sesion-abcd1234-2026-12-16.json");
    const second = join(dir, "kelo-sesion-abcd1234-2026-12-16 (1).json");
    await save('{"n":1}');
    for (let i = 0; i < 50 && !existsSync(first); i++) await sleep(100);
    await save('{"n":2}');
    for (let i = 0; i < 50 && !existsSync(second); i++) await sleep(100);
    await sleep(300);
    expect(readFileSync(first, "utf8")).toBe('{"n":1}');
    expect(readFileSync(second, "utf8")).toBe('{"n":2}');
  });
});

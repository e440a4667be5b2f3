// The boot in the real desktop host under Xvfb, driven through WebKitWebDriver: the host starts
// the reference kernel placed beside it, hands over its token, and the page reaches onboarding;
// without a kernel beside it, the page shows the host's own diagnostics.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeAll, expect, it } from "vitest";
import { HostSession, hostUnavailableReason, stageApp } from "./host/webdriver";
import { portAccepts } from "./support/net";
import { findKernelBinary, removeTree } from "./support/paths";
import { describeNeeding, firstMissing, kernelMissing, requireOrSkip } from "./support/prerequisites";

// The page's kernel address is fixed, so the kernel the host starts must be free to take it.
const KERNEL_PORT = 4618;

describeNeeding("boot in the desktop host", firstMissing(hostUnavailableReason(), kernelMissing()), () => {
  let portTaken: string | null = null;
  let host: HostSession | undefined;
  let app: ReturnType<typeof stageApp> | undefined;
  let home: string | undefined;

  beforeAll(async () => {
    if (await portAccepts(KERNEL_PORT)) portTaken = `something already listens on 127.0.0.1:${KERNEL_PORT}`;
  });

  afterEach(async () => {
    // A test that never started a host has nothing to stop, and the port may belong to another program.
    if (!home) return;
    await host?.close();
    host = undefined;
    // The kernel outlives the host by design; the test stops the one it caused.
    const health = await fetch(`http://127.0.0.1:${KERNEL_PORT}/health`, { signal: AbortSignal.timeout(5000) })
      .then((r) => r.json() as Promise<{ pid?: number }>)
      .catch(() => null);
    if (health?.pid) process.kill(health.pid, "SIGTERM");
    app?.cleanup();
    app = undefined;
    if (home) removeTree(home);
    home = undefined;
  });

  async function start(kernel: string | null): Promise<HostSession> {
    home = mkdtempSync(join(tmpdir(), "k27-boot-host-"));
    app = stageApp(kernel);
    // An English desktop, whatever the machine running the suite is set to.
    host = await HostSession.start({ binary: app.host, env: { HOME: home, LANGUAGE: "en", LANG: "C.UTF-8", LC_ALL: "" } });
    return host;
  }

  const text = (h: HostSession, testId: string) =>
    h.execute<string | null>(`const el = document.querySelector('[data-testid="${testId}"]'); return el ? el.textContent : null;`);

  it("starts the kernel beside it, reads its token and setup status, and reaches onboarding", async (ctx) => {
    requireOrSkip(ctx, portTaken);
    const h = await start(findKernelBinary());
    await h.waitFor(() => !!document.querySelector('[data-testid^="onboarding"]'), 90_000);
    expect(await portAccepts(KERNEL_PORT)).toBe(true);
    expect(await text(h, "boot-error")).toBeNull();
  });

  it("shows the diagnostics screen when no kernel sits beside it", async (ctx) => {
    requireOrSkip(ctx, portTaken);
    const h = await start(null);
    await h.waitFor(() => !!document.querySelector('[data-testid="boot-error"]'), 60_000);
    // The host's message stays in Spanish in an English UI; the panel's labels do not.
    expect(await text(h, "boot-error")).toBe("no encuentro el kernel embebido en la app");
    const panel = (await text(h, "boot-diag")) ?? "";
    expect(panel.split("\n").slice(0, 4)).toEqual([
      "Engine diagnostics (linux)",
      "motor embebido: NOT FOUND",
      "puerto 4618: closed",
      "salud (vía nativa): no response",
    ]);
  });
});

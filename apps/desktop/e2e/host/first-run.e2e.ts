// A new user's first start in the real desktop host under Xvfb, on an empty HOME: the host starts
// the reference kernel placed beside it, the wizard's personal path connects an API-key account
// and saves the policy and caps, the workspace opens, and a first message gets the reference
// kernel's demonstration answer. axe-core runs in the host's own web view over each main screen.
import { chmodSync, copyFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { axeSource, RUN_AXE, type Violation } from "../support/axe";
import { portAccepts } from "../support/net";
import { findKernelBinary, removeTree } from "../support/paths";
import { describeNeeding, firstMissing, kernelMissing, requireOrSkip } from "../support/prerequisites";
import { HostSession, hostUnavailableReason, stageApp } from "./webdriver";

// The page's kernel address is fixed, so the kernel the host starts must be free to take it.
const KERNEL_PORT = 4618;

describeNeeding("first start in the desktop host", firstMissing(hostUnavailableReason(), kernelMissing()), () => {
  let portTaken: string | null = null;
  let host: HostSession | undefined;
  let app: ReturnType<typeof stageApp> | undefined;
  let home = "";
  let bin = "";

  beforeAll(async () => {
    if (await portAccepts(KERNEL_PORT)) {
      portTaken = `something already listens on 127.0.0.1:${KERNEL_PORT}`;
      return;
    }
    home = mkdtempSync(join(tmpdir(), "k27-first-run-"));
    // The demonstration agent stands in for Claude's agent under the name the kernel runs, so the
    // connect dialog offers the sign-in forms instead of an install and the first turn is answered;
    // the kernel finds it on the PATH it inherits from the host.
    bin = mkdtempSync(join(tmpdir(), "k27-first-run-bin-"));
    copyFileSync(join(dirname(findKernelBinary()!), "k27-demo-agent"), join(bin, "claude-code-acp"));
    chmodSync(join(bin, "claude-code-acp"), 0o755);
    app = stageApp(findKernelBinary());
    // An English desktop, whatever the machine running the suite is set to.
    host = await HostSession.start({
      binary: app.host,
      env: { HOME: home, PATH: `${bin}:${process.env.PATH}`, LANGUAGE: "en", LANG: "C.UTF-8", LC_ALL: "" },
    });
  });

  afterAll(async () => {
    await host?.close();
    // The kernel outlives the host by design; the test stops the one it caused.
    if (home) {
      const health = await fetch(`http://127.0.0.1:${KERNEL_PORT}/health`, { signal: AbortSignal.timeout(5000) })
        .then((r) => r.json() as Promise<{ pid?: number }>)
        .catch(() => null);
      if (health?.pid) process.kill(health.pid, "SIGTERM");
      removeTree(home);
      removeTree(bin);
    }
    app?.cleanup();
  });

  let axeLoaded = false;
  async function axe(h: HostSession): Promise<Violation[]> {
    // The page is the same document from boot to workspace: axe is loaded once.
    if (!axeLoaded || !(await h.execute<boolean>("return 'axe' in window;"))) {
      await h.execute(`${axeSource()}\nreturn true;`);
      axeLoaded = true;
    }
    return h.execute<Violation[]>(`return (async () => { ${RUN_AXE} })();`);
  }

  const has = (h: HostSession, selector: string) => h.execute<boolean>("return !!document.querySelector(arguments[0]);", selector);
  async function waitForSelector(h: HostSession, selector: string, timeoutMs = 20_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (!(await has(h, selector).catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${selector}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  async function typeInto(h: HostSession, selector: string, text: string): Promise<void> {
    await h.type(await h.findCss(selector), text);
  }

  it("goes from an empty HOME through the wizard to a first answer", async (ctx) => {
    requireOrSkip(ctx, portTaken);
    const h = host!;
    await waitForSelector(h, '[data-testid="onboarding"]', 90_000);
    expect(await axe(h)).toEqual([]);

    await h.clickButton("Personal use →");
    await h.clickButton("Connect Claude");
    await waitForSelector(h, '[data-testid="connect-form"]');
    expect(await axe(h)).toEqual([]);
    await typeInto(h, '[data-testid="connect-form"] input', "personal");
    await h.clickButton("API key");
    await typeInto(h, '[data-testid="connect-form"] input[type="password"]', "sk-ant-first-run-key");
    await h.clickButton("Connect");
    await waitForSelector(h, '[data-testid="onboarding-account"]');
    await h.waitFor(() => !document.querySelector('[data-testid="connect-dialog"]'));

    await h.clickButton("Continue →");
    await h.waitFor(() => document.querySelector("h1")?.textContent === "Permissions and folders");
    expect(await axe(h)).toEqual([]);
    await h.clickButton("Continue →");
    await h.waitFor(() => document.querySelector("h1")?.textContent === "Your budget");
    expect(await axe(h)).toEqual([]);
    await h.clickButton("Continue →");
    await waitForSelector(h, '[data-testid="onboarding-summary"]');
    expect(await h.execute<string[]>(`return [...document.querySelectorAll('[data-testid="onboarding-summary"] dd')].map((d) => d.textContent);`)).toEqual([
      "1 account connected (personal) ✓",
      "Balanced ✓",
      "~/Proyectos ✓",
      "$5/day · $2/task ✓",
    ]);
    await h.clickButton("Enter Kelo Code");

    await waitForSelector(h, '[data-testid="workspace"] .composer-input', 30_000);
    // WebDriver's code for the Enter key.
    await typeInto(h, ".composer-input", "hi, what is in my folder?\uE007");
    // The balanced preset asks before a shell command: the demonstration lists the folder.
    await waitForSelector(h, ".tl-approval [data-decision='allow']", 30_000);
    expect(await axe(h)).toEqual([]);
    await h.click(await h.findCss(".tl-approval [data-decision='allow']"));
    // The answer is text, the listing tool call, then more text: read every assistant row.
    await h.waitFor(() => [...document.querySelectorAll(".tl-assistant")].some((el) => (el.textContent ?? "").includes("this reference kernel only simulates the agent")), 30_000);
    const answer = await h.execute<string>(`return [...document.querySelectorAll(".tl-assistant")].map((el) => el.textContent).join(" ");`);
    expect(answer).toContain("Demonstration agent.");
    expect(answer).toContain("hi, what is in my folder?");
    expect(await axe(h)).toEqual([]);
  });
});

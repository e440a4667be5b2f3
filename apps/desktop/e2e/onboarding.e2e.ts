// The first run against the reference kernel in Chromium: the wizard's personal path with the
// exact requests it makes, the connect dialog's install and login flows, and its failures. axe-core
// runs over every step and every state of the dialog on the way.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { violations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { installFakeHost, setStoredLanguage, type FakeHost } from "./support/fakeHost";
import { startKernel, type SeenRequest, type TestKernel } from "./support/kernel";
import { routeKernel } from "./support/kernelRoute";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";
import { findKernelBinary, removeTree } from "./support/paths";

describeNeeding("first run", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let page: Page;
  let host: FakeHost;
  // Where the fake installer puts the engine's client; on the kernel's PATH from the start.
  let binDir: string;
  let pickedFolder: string | null = null;
  const savedPath = process.env.PATH;

  beforeAll(async () => {
    binDir = mkdtempSync(join(tmpdir(), "k27-e2e-bin-"));
    process.env.PATH = `${binDir}:${savedPath}`;
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startKernel({ allowedOrigins: [site.origin] });
    process.env.PATH = savedPath;
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await kernel?.dispose();
    removeTree(binDir);
  });
  afterEach(async () => {
    await page?.context().close();
    await kernel.control("/control/reset", {});
    removeTree(join(binDir, "claude-code-acp"));
    pickedFolder = null;
  });

  async function open(): Promise<void> {
    const context = await browser.newContext();
    page = await context.newPage();
    await setStoredLanguage(page, "es");
    host = await installFakeHost(page, (name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      if (name === "shell:dialog.open") return pickedFolder;
      if (name === "shell:opener.open") return null;
      throw `unexpected ${name}`;
    });
    await routeKernel(page, kernel.base);
    await page.goto(site.url());
    await page.getByTestId("onboarding").waitFor();
  }

  /** The deps every test but the install one reports as present, so no dialog asks to install. */
  const seedEnginesPresent = () => kernel.control("/control/seed", { setup: { deps: { claude: { ok: true }, codex: { ok: true } } } });

  const sent = async (method: string, path: string | RegExp): Promise<SeenRequest[]> =>
    (await kernel.requests()).filter((r) => r.method === method && (typeof path === "string" ? r.path === path : path.test(r.path)));

  const dialog = () => page.getByTestId("connect-dialog");

  it("takes a personal user from welcome to the workspace with exactly these requests", async () => {
    await seedEnginesPresent();
    await open();
    expect(await violations(page)).toEqual([]);
    await page.getByRole("button", { name: "Uso personal →" }).click();
    const next = page.getByRole("button", { name: "Continuar →" });
    expect(await next.isDisabled()).toBe(true);
    expect(await violations(page)).toEqual([]);

    // An API-key account for Claude: the key is a hidden-text field and never comes back.
    await page.getByRole("button", { name: "Conectar Claude" }).click();
    await dialog().getByLabel("Nombre para esta cuenta").fill("  personal  ");
    await dialog().getByRole("button", { name: "API key" }).click();
    const key = dialog().getByLabel("API key");
    expect(await key.getAttribute("type")).toBe("password");
    expect(await violations(page)).toEqual([]);
    await key.fill(" sk-ant-secret-12345 ");
    await dialog().getByRole("button", { name: "Conectar" }).click();
    await dialog().getByTestId("connect-done").waitFor();
    expect(await dialog().getByTestId("connect-done").textContent()).toBe("✓ Cuenta conectadaClaude · personal");
    await dialog().waitFor({ state: "detached" });
    await page.getByTestId("onboarding-account").waitFor();
    expect(await page.getByTestId("onboarding-account").textContent()).toContain("Claude — personal");
    expect(await page.content()).not.toContain("sk-ant-secret-12345");

    await next.click();
    pickedFolder = "/srv/code";
    await page.getByRole("button", { name: "+ Agregar carpeta" }).click();
    await expect.poll(() => page.getByTestId("onboarding-folders").textContent()).toBe("~/Proyectos×/srv/code×");
    await page.getByRole("button", { name: "+ Agregar carpeta" }).click(); // the same folder again: no change
    await page.getByRole("radio", { name: /Cauteloso/ }).click();
    expect(await violations(page)).toEqual([]);
    await page.getByRole("button", { name: "Continuar →" }).click();

    await page.getByRole("heading", { name: "Tu presupuesto" }).waitFor();
    expect(await violations(page)).toEqual([]);
    const sliders = page.locator('input[type="range"]');
    await sliders.nth(0).fill("12");
    await sliders.nth(1).fill("9.5");
    expect(await page.getByTestId("cap-value").allTextContents()).toEqual(["$12", "$9.50"]);
    await page.getByRole("button", { name: "Continuar →" }).click();

    const summary = page.getByTestId("onboarding-summary");
    await summary.waitFor();
    expect(await violations(page)).toEqual([]);
    expect(await summary.locator("dd").allTextContents()).toEqual([
      "1 cuenta conectada (personal) ✓",
      "Cauteloso ✓",
      "~/Proyectos · /srv/code ✓",
      "$12/día · $9.5/tarea ✓",
    ]);
    await page.getByRole("button", { name: "Entrar a Kelo Code" }).click();
    await page.getByTestId("workspace").waitFor();

    const connects = await sent("POST", "/accounts/connect");
    expect(connects).toHaveLength(1);
    expect(connects[0].body).toMatchObject({ engine: "claude", label: "personal", kind: "api_key" });
    expect(JSON.stringify(connects[0].body)).not.toContain("sk-ant-secret-12345");
    expect((await sent("PUT", "/policy")).map((r) => r.body)).toEqual([{ preset: "cauteloso", workspaces: ["~/Proyectos", "/srv/code"] }]);
    const configs = (await sent("PUT", "/config")).map((r) => r.body).filter((b) => (b as Record<string, unknown>).budget);
    expect(configs).toEqual([{ budget: { dailyUsd: 12, sessionUsd: 9.5 } }]);
    expect(host.calls.filter((c) => c.name === "shell:dialog.open")).toHaveLength(2);
    expect(host.calls.find((c) => c.name === "shell:dialog.open")?.args.title).toBe("Elige una carpeta de trabajo");
  });

  it("keeps everything typed when saving fails, and goes on once it works", async () => {
    await kernel.control("/control/seed", {
      setup: { deps: { claude: { ok: true } } },
      accounts: [{ engine: "codex", label: "trabajo" }],
    });
    await kernel.fault({ method: "PUT", path: "^/policy$", status: 500, body: { title: "disk_full", detail: "no queda espacio" }, times: 1 });
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Continuar →" }).click();
    pickedFolder = "/srv/otra";
    await page.getByRole("button", { name: "+ Agregar carpeta" }).click();
    await page.getByRole("button", { name: "Quitar ~/Proyectos" }).click();
    await page.getByRole("radio", { name: /Audaz/ }).click();
    await page.getByRole("button", { name: "Acepto el riesgo — activar Audaz" }).waitFor();
    expect(await violations(page)).toEqual([]);
    await page.getByRole("button", { name: "Acepto el riesgo — activar Audaz" }).click();
    await page.getByRole("button", { name: "Continuar →" }).click();
    await page.getByTestId("onboarding-error").waitFor();
    expect(await violations(page)).toEqual([]);
    expect(await page.getByTestId("onboarding-error").textContent()).toBe("no queda espacio");
    expect(await page.getByTestId("onboarding-folders").textContent()).toBe("/srv/otra×");
    expect(await page.getByRole("radio", { name: /Audaz/ }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByRole("button", { name: "Continuar →" }).isEnabled()).toBe(true);

    await page.getByRole("button", { name: "Continuar →" }).click();
    await page.getByRole("heading", { name: "Tu presupuesto" }).waitFor();
    expect((await sent("PUT", "/policy")).map((r) => r.body)).toEqual([
      { preset: "audaz", workspaces: ["/srv/otra"] },
      { preset: "audaz", workspaces: ["/srv/otra"] },
    ]);
  });

  it("installs a missing client through the phases, polling every 900 ms, then shows the form", async () => {
    // The official installer stands in as a script that takes a moment and leaves an agent behind:
    // the demonstration agent under the name the kernel runs for Claude, so it answers `initialize`.
    const client = join(binDir, "claude-code-acp");
    const agent = join(dirname(findKernelBinary()!), "k27-demo-agent");
    await kernel.control("/control/seed", {
      installers: { claude: ["sh", "-c", `sleep 2.5; cp '${agent}' '${client}'; chmod +x '${client}'`] },
    });
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Claude" }).click();
    await dialog().getByText("Claude no está instalado en este equipo").waitFor();
    expect(await violations(page)).toEqual([]);
    await dialog().getByRole("button", { name: "Instalar automáticamente" }).click();
    const phases = new Set<string>();
    const phase = dialog().getByTestId("install-phase");
    while (!(await dialog().getByTestId("connect-form").isVisible())) {
      const text = await phase.textContent().catch(() => null);
      if (text) phases.add(text.trim());
      await page.waitForTimeout(100);
    }
    expect([...phases]).toContain("Instalando Claude Code…");
    expect(await dialog().getByLabel("Nombre para esta cuenta").evaluate((el) => el === document.activeElement)).toBe(true);

    const polls = await sent("GET", /^\/setup\/install\/.+/);
    expect(polls.length).toBeGreaterThanOrEqual(3);
    const times = polls.map((r) => Number(r.time));
    for (let i = 1; i < times.length; i++) expect(times[i] - times[i - 1]).toBeGreaterThanOrEqual(850);
    expect((await sent("POST", "/setup/install")).map((r) => r.body)).toEqual([{ dep: "claude" }]);
  });

  it("shows a failed install's reason and offers to retry", async () => {
    await kernel.control("/control/seed", { installers: { claude: ["sh", "-c", "echo 'npm ERR! sin red'; exit 1"] } });
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Claude" }).click();
    await dialog().getByRole("button", { name: "Instalar automáticamente" }).click();
    await dialog().getByRole("button", { name: "Reintentar instalación" }).waitFor();
    expect(await violations(page)).toEqual([]);
    expect(await dialog().getByRole("alert").textContent()).toContain("npm ERR! sin red");
  });

  it("connects a Claude subscription through the login page and the code typed back", async () => {
    await seedEnginesPresent();
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Claude" }).click();
    await dialog().getByLabel("Nombre para esta cuenta").fill("casa");
    await dialog().getByRole("button", { name: "Abrir login" }).click();
    const reopen = dialog().getByRole("button", { name: "¿No se abrió? Reabrir enlace" });
    await reopen.waitFor();
    await reopen.click();
    await expect.poll(() => host.calls.filter((c) => c.name === "shell:opener.open").length).toBe(1);
    const url = String(host.calls.find((c) => c.name === "shell:opener.open")!.args.url);
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/connect-login\//);

    // The user signs in on the engine's page, which shows the code to type back.
    const login = await fetch(url, { method: "POST", headers: { "content-type": "application/x-www-form-urlencoded" }, body: "email=ana%40example.com" });
    const code = /<code>([^<]+)<\/code>/.exec(await login.text())![1];
    const box = dialog().getByPlaceholder("pega el código aquí");
    await box.waitFor();
    expect(await violations(page)).toEqual([]);
    await box.fill(` ${code} `);
    await box.press("Enter");
    await dialog().getByTestId("connect-done").waitFor();
    expect(await dialog().getByTestId("connect-done").textContent()).toBe("✓ Cuenta conectadaana@example.com · plan simulated");
    await dialog().waitFor({ state: "detached" });
    await page.getByTestId("onboarding-account").waitFor();
    const codes = await sent("POST", /^\/accounts\/connect\/[^/]+\/code$/);
    // The code is a secret: the kernel's request log keeps only that one was sent.
    expect(codes.map((r) => r.body)).toEqual([{ code: "[redacted]" }]);
    expect((await sent("GET", "/accounts")).length).toBeGreaterThanOrEqual(1);
  });

  it("fails on a wrong code, and retry brings the form back as it was", async () => {
    await seedEnginesPresent();
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Claude" }).click();
    await dialog().getByLabel("Nombre para esta cuenta").fill("casa");
    await dialog().getByRole("button", { name: "Abrir login" }).click();
    await dialog().getByRole("button", { name: "¿No se abrió? Reabrir enlace" }).click();
    await expect.poll(() => host.calls.filter((c) => c.name === "shell:opener.open").length).toBe(1);
    const url = String(host.calls.find((c) => c.name === "shell:opener.open")!.args.url);
    await fetch(url, { method: "POST", headers: { "content-type": "application/x-www-form-urlencoded" }, body: "email=a%40b.c" });
    await expect.poll(async () => (await sent("GET", /^\/accounts\/connect\/[^/]+$/)).length).toBeGreaterThan(1);
    await dialog().getByPlaceholder("pega el código aquí").fill("K27-0000-0000");
    await dialog().getByRole("button", { name: "Enviar" }).click();
    await dialog().getByTestId("connect-failed").waitFor();
    expect(await violations(page)).toEqual([]);
    await dialog().getByRole("button", { name: "Reintentar" }).click();
    expect(await dialog().getByLabel("Nombre para esta cuenta").inputValue()).toBe("casa");
    expect(await page.getByTestId("onboarding-account").count()).toBe(0);
  });

  it("cancels a login under way: the kernel drops the job and the dialog closes", async () => {
    await seedEnginesPresent();
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Codex" }).click();
    await dialog().getByLabel("Nombre para esta cuenta").fill("trabajo");
    expect(await dialog().getByRole("button", { name: "API key" }).count()).toBe(0);
    await dialog().getByRole("button", { name: "Abrir login" }).click();
    await dialog().getByTestId("connect-waiting").waitFor();
    // The backdrop does not close a login under way.
    await page.mouse.click(5, 5);
    expect(await dialog().isVisible()).toBe(true);
    await dialog().getByRole("button", { name: "Cancelar" }).click();
    await dialog().waitFor({ state: "detached" });
    expect(await sent("DELETE", /^\/accounts\/connect\/.+/)).toHaveLength(1);
    const pollsAtClose = (await sent("GET", /^\/accounts\/connect\/.+/)).length;
    await page.waitForTimeout(2000);
    expect((await sent("GET", /^\/accounts\/connect\/.+/)).length).toBe(pollsAtClose);
    // Focus went back to the button that opened the dialog.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Conectar");
  });

  it("polls a connect job one request at a time and drops a late answer for a cancelled job", async () => {
    await seedEnginesPresent();
    // Every status poll takes longer than the poll interval.
    await kernel.fault({ method: "GET", path: "^/accounts/connect/[^/]+$", delayMs: 2000 });
    await open();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Conectar Codex" }).click();
    await dialog().getByLabel("Nombre para esta cuenta").fill("lento");
    await dialog().getByRole("button", { name: "Abrir login" }).click();
    await page.waitForTimeout(6000);
    const polls = (await sent("GET", /^\/accounts\/connect\/.+/)).map((r) => Number(r.time));
    expect(polls.length).toBeGreaterThanOrEqual(2);
    for (let i = 1; i < polls.length; i++) expect(polls[i] - polls[i - 1]).toBeGreaterThanOrEqual(2700);
    await dialog().getByRole("button", { name: "Cancelar" }).click();
    await dialog().waitFor({ state: "detached" });
    await page.waitForTimeout(2500);
    expect(await dialog().count()).toBe(0);
  });
});

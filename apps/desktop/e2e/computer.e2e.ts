// "Mi equipo" against the reference kernel in Chromium: the kernel's desktop programs are replaced
// by a recorder, so each test sees the argument vector an action started. Opening and shortcuts
// wait for the user's decision on the floating card, which comes with no session behind it.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { startKernelProxy, type KernelProxy } from "./chat.helpers";
import { violations as seriousViolations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { installFakeHost } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { removeTree } from "./support/paths";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

const poll = expect.poll;

describeNeeding("computer control", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let page: Page;
  let proxy: KernelProxy;
  let work: string;
  let record: string;
  let shortcuts: string;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startKernel({ allowedOrigins: [site.origin] });
    // The floating cards come over the event stream, which a Playwright route would hold back
    // until the stream ends: the page reaches the kernel through a proxy that streams.
    proxy = await startKernelProxy(kernel.base);
    work = mkdtempSync(join(tmpdir(), "k27-computer-"));
    record = join(work, "record.txt");
    const recorder = join(work, "recorder.sh");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${record}'\n`);
    chmodSync(recorder, 0o755);
  });
  afterAll(async () => {
    await browser?.close();
    await proxy?.close();
    await site?.close();
    await kernel?.dispose();
    if (work) removeTree(work);
  });
  beforeEach(async () => {
    writeFileSync(record, "");
    await kernel.control("/control/seed", { setup: { onboarded: true, os: "darwin" }, policy: { preset: "normal", workspaces: ["/srv/code"] } });
    const recorder = join(work, "recorder.sh");
    const answer = (await kernel.control("/control/desktop", {
      open: [recorder, "open"],
      launch: [recorder, "launch"],
      notify: [recorder, "notify"],
    })) as { shortcuts: string };
    shortcuts = answer.shortcuts;
  });
  afterEach(async () => {
    await page?.context().close();
    await kernel.control("/control/reset", {});
  });

  const recorded = () => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);
  const toast = (text: string) => page.locator(".toast", { hasText: text });
  const floating = () => page.getByTestId("floating-approval");
  const tile = (name: string) => page.getByTestId("mac-view").getByRole("button", { name: new RegExp(`^${name}`) });

  async function openPanel(): Promise<void> {
    page = await (await browser.newContext({ viewport: { width: 1280, height: 900 }, proxy: { server: proxy.server, bypass: "<-loopback>" } })).newPage();
    await page.addInitScript(() => localStorage.setItem("k27.locale", "es"));
    await installFakeHost(page, (name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      return null;
    });
    await page.goto(site.url());
    await page.getByTestId("workspace").waitFor();
    await page.getByRole("button", { name: "Mi equipo" }).click();
    await page.getByTestId("mac-view").waitFor();
  }

  it("opens a web address after the approval on the floating card, with the hint while it waits", async () => {
    await openPanel();
    expect(await seriousViolations(page)).toEqual([]);
    await tile("Abrir app o web").click();
    const modal = page.getByTestId("mac-open-modal");
    const field = modal.getByRole("textbox", { name: "App o dirección web" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("App o dirección web");
    expect(await modal.getByRole("button", { name: "Abrir" }).isDisabled()).toBe(true);
    await field.fill("   ");
    expect(await modal.getByRole("button", { name: "Abrir" }).isDisabled()).toBe(true);
    expect(await seriousViolations(page)).toEqual([]);

    await field.fill("  wikipedia.org ");
    await field.press("Enter");
    await toast("La acción espera tu aprobación — mira la tarjeta abajo a la derecha").waitFor();
    expect(await modal.getByRole("button", { name: "Esperando…" }).isDisabled()).toBe(true);
    await floating().waitFor();
    expect(await floating().innerText()).toContain("Abrir https://wikipedia.org");
    // The modal keeps Tab inside it, so the keyboard is taken to the card that waits.
    await poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Aprobar");
    expect(recorded()).toEqual([]);
    await floating().getByRole("button", { name: "Aprobar" }).click();
    await toast("Abriendo wikipedia.org").waitFor();
    await modal.waitFor({ state: "detached" });
    expect(recorded()).toEqual(["open", "https://wikipedia.org"]);
    expect(await page.getByTestId("mac-last-touch").innerText()).toMatch(/^último toque: Abrir · \d/);
  });

  it("lists the user's shortcuts and a refused run keeps the list open with the kernel's words", async () => {
    // The kernel makes the folder on its first listing; the user may have made it before.
    mkdirSync(shortcuts, { recursive: true, mode: 0o700 });
    writeFileSync(join(shortcuts, "respaldo"), "#!/bin/sh\nexit 0\n");
    chmodSync(join(shortcuts, "respaldo"), 0o755);
    await openPanel();
    await tile("Atajos").click();
    const modal = page.getByTestId("mac-shortcuts-modal");
    await modal.waitFor();
    expect(await seriousViolations(page)).toEqual([]);
    await modal.getByRole("button", { name: "Correr respaldo" }).click();
    await floating().waitFor();
    await floating().getByRole("button", { name: "Rechazar" }).click();
    await toast("No se aprobó la acción en tu equipo.").waitFor();
    expect(await modal.isVisible()).toBe(true);

    await modal.getByRole("button", { name: "Correr respaldo" }).click();
    await floating().getByRole("button", { name: "Aprobar" }).click();
    await toast('Atajo "respaldo" ejecutado').waitFor();
    await modal.waitFor({ state: "detached" });
  });

  it("notifies at once, and the calendar tile only prefills the chat", async () => {
    await openPanel();
    await tile("Notificarme").click();
    await toast("Notificación enviada — mírala arriba a la derecha").waitFor();
    expect(recorded()).toEqual(["notify", "--", "Kelo Code", "¡Aquí estoy! Así te avisaré cuando algo termine."]);

    await tile("Calendario").click();
    await poll(() => page.locator(".composer-input").inputValue()).toBe("Agéndame ");
    const mac = (await kernel.requests()).filter((r) => r.path.startsWith("/mac/"));
    expect(mac.map((r) => r.path)).toEqual(["/mac/notify"]);
    expect(await page.getByText("Esta sección llega pronto.").count()).toBe(0);
  });
});

// The settings panel against the reference kernel in Chromium: permissions with their
// confirmations, the sandbox, a company-managed machine, engines, caps, the language switch with
// its reload, the update check's paths, and axe and the keyboard over every section.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { violations as seriousViolations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { installFakeHost, type FakeHost, type HostHandler } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { routeKernel } from "./support/kernelRoute";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

const poll = expect.poll;

describeNeeding("settings panel", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let page: Page;
  let host: FakeHost;
  let dialogs: string[];

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startKernel({ allowedOrigins: [site.origin] });
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await kernel?.dispose();
  });
  afterEach(async () => {
    await page?.context().close();
    await kernel.control("/control/reset", {});
  });

  const api = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(kernel.base + path, {
      method,
      headers: { authorization: `Bearer ${kernel.token}`, ...(body ? { "content-type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    return res.json();
  };
  const policy = async () => (await api("GET", "/policy")).policy as { openRead: boolean; fullTrust: boolean; workspaces: string[] };
  const sent = async (method: string, path: string) =>
    (await kernel.requests()).filter((r) => r.method === method && r.path === path).map((r) => r.body);

  interface OpenOptions {
    lang?: "es" | "en";
    host?: HostHandler;
    /** How the plain update feed answers; nothing here ever leaves loopback. */
    feed?: { status: number; body: string };
  }

  async function openSettings({ lang = "es", host: answer, feed = { status: 404, body: "{}" } }: OpenOptions = {}): Promise<void> {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    page = await context.newPage();
    // Only the first load: a reload keeps what the page stored itself.
    await page.addInitScript((l: string) => {
      if (!localStorage.getItem("k27.locale")) localStorage.setItem("k27.locale", l);
    }, lang);
    host = await installFakeHost(page, (name, args) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      if (name === "shell:app.version") return "0.15.0";
      if (name === "shell:dialog.open") return "/srv/nuevo";
      return answer ? answer(name, args) : null;
    });
    await routeKernel(page, kernel.base);
    await page.route(/\/updates\/latest\.json$/, (r) =>
      r.fulfill({ status: feed.status, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: feed.body }),
    );
    dialogs = [];
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    await page.goto(site.url());
    await page.getByTestId("workspace").waitFor();
    await page.getByRole("button", { name: lang === "es" ? "Ajustes" : "Settings" }).click();
    await page.getByTestId("settings-view").waitFor();
  }

  const section = (name: string) => page.getByRole("navigation", { name: /Secciones de ajustes|Settings sections/ }).getByRole("button", { name });
  const row = (id: string) => page.getByTestId(id);
  const rowButton = (id: string) => row(id).getByRole("button", { name: /^(Activar|Apagar|Encender)$/ });
  const toast = (text: string) => page.locator(".toast", { hasText: text });

  it("chooses presets (Audaz asks first), edits folders, and saves read-outside and full trust at once after their confirmations", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true }, policy: { preset: "normal", workspaces: ["/srv/code"] } });
    await openSettings();
    expect(await page.getByRole("button", { name: "Seguridad" }).getAttribute("aria-current")).toBe("page");
    const radio = (name: RegExp) => page.getByRole("radio", { name });

    await radio(/Audaz/).click();
    const audaz = page.getByTestId("settings-confirm-audaz");
    await audaz.getByRole("button", { name: "Mejor no" }).click();
    expect(await radio(/Audaz/).getAttribute("aria-checked")).toBe("false");
    await radio(/Audaz/).click();
    await audaz.getByRole("button", { name: "Acepto el riesgo — activar Audaz" }).click();
    expect(await radio(/Audaz/).getAttribute("aria-checked")).toBe("true");
    expect(await sent("PUT", "/policy")).toEqual([]);

    await page.getByRole("button", { name: "+ Agregar carpeta" }).click();
    await poll(() => page.getByTestId("settings-folders").textContent()).toBe("/srv/code×/srv/nuevo×");

    // Turning on asks; the unsaved preset and folders go along.
    await rowButton("settings-read").click();
    await page.getByTestId("settings-confirm-read").getByRole("button", { name: "Acepto — activar lectura total" }).click();
    await toast("Lectura de todo el computador ACTIVADA").waitFor();
    expect(await row("settings-read-state").textContent()).toBe("ACTIVADO — Kelo puede leer archivos fuera de tus carpetas de trabajo");
    expect(await sent("PUT", "/policy")).toEqual([{ preset: "audaz", workspaces: ["/srv/code", "/srv/nuevo"], openRead: true }]);

    await rowButton("settings-trust").click();
    await page.getByTestId("settings-confirm-trust").getByRole("button", { name: "Acepto — activar permiso total" }).click();
    await toast("Permiso total ACTIVADO — la línea roja corta sigue en pie").waitFor();
    expect(await policy()).toMatchObject({ openRead: true, fullTrust: true, workspaces: ["/srv/code", "/srv/nuevo"] });

    // Turning off acts at once.
    await rowButton("settings-read").click();
    await toast("Lectura confinada a tus carpetas de trabajo").waitFor();
    expect(await page.getByTestId("settings-confirm-read").count()).toBe(0);
    expect((await policy()).openRead).toBe(false);

    // Without folders the switches and the save wait; the sandbox does not.
    await page.getByRole("button", { name: "Quitar /srv/code" }).click();
    await page.getByRole("button", { name: "Quitar /srv/nuevo" }).click();
    expect(await rowButton("settings-read").isDisabled()).toBe(true);
    expect(await rowButton("settings-trust").isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Guardar permisos" }).isDisabled()).toBe(true);
    expect(await rowButton("settings-sandbox").isDisabled()).toBe(false);
  });

  it("Guardar permisos sends both switches once the policy was read, and leaves them out when it could not be", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true }, policy: { preset: "cauteloso", workspaces: ["/srv/code"], openRead: true, fullTrust: true } });
    await kernel.fault({ method: "GET", path: "^/policy$", status: 500, body: { title: "error", detail: "roto" }, times: 1 });
    await openSettings();
    await page.getByRole("radio", { name: /Equilibrado/ }).click();
    await page.getByRole("button", { name: "Guardar permisos" }).click();
    await toast("Permisos guardados").waitFor();
    expect(await sent("PUT", "/policy")).toEqual([{ preset: "normal", workspaces: ["/srv/code"] }]);
    expect(await policy()).toMatchObject({ openRead: true, fullTrust: true });

    await page.context().close();
    await openSettings();
    await poll(() => row("settings-trust-state").textContent()).toBe("ACTIVADO — Kelo puede todo lo que tú harías; la línea roja corta sigue en pie");
    await page.getByRole("button", { name: "Guardar permisos" }).click();
    await poll(async () => (await sent("PUT", "/policy")).length).toBe(2);
    // The first save made the kernel's preset "normal"; both switches now go along as read.
    expect((await sent("PUT", "/policy"))[1]).toEqual({ preset: "normal", workspaces: ["/srv/code"], openRead: true, fullTrust: true });
  });

  it("asks before turning the sandbox off, not on, and shows what the kernel put in force", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true }, policy: { preset: "normal", workspaces: ["/srv/code"] } });
    await openSettings();
    expect(await row("settings-sandbox-state").textContent()).toMatch(/^activo — /);
    await rowButton("settings-sandbox").click();
    const confirm = page.getByTestId("settings-confirm-sandbox");
    await confirm.getByRole("button", { name: "Acepto el riesgo — apagar sandbox" }).click();
    await toast("Sandbox apagado — aplica a las tareas nuevas").waitFor();
    expect(await row("settings-sandbox-state").textContent()).toBe("APAGADO — Kelo corre libre en tu equipo");
    expect((await api("GET", "/config")).sandbox.enabled).toBe(false);
    await rowButton("settings-sandbox").click();
    await toast("Sandbox encendido").waitFor();
    expect(await confirm.count()).toBe(0);
    expect(await sent("PUT", "/config")).toEqual([{ sandbox: { enabled: false } }, { sandbox: { enabled: true } }]);
  });

  it("on a company-managed machine full trust belongs to the company", async () => {
    await kernel.control("/control/seed", { config: { managed: { orgName: "Acme" } }, policy: { preset: "normal", workspaces: ["/srv/code"] } });
    await openSettings();
    expect(await row("settings-trust-state").textContent()).toBe(
      "Lo controla tu empresa — el dueño lo otorga desde el panel (Ajustes → Permisos no aplica en máquinas de empresa).",
    );
    expect(await rowButton("settings-trust").isDisabled()).toBe(true);
  });

  it("lists the kernel and every dependency under Motores", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    await section("Motores").click();
    const status = await api("GET", "/setup/status");
    const rows = page.getByTestId("settings-engines").locator(".set-row");
    await poll(() => rows.count()).toBe(1 + Object.keys(status.deps).length);
    expect(await rows.first().innerText()).toContain(`v${status.version} · sandbox activo`);
    for (const [name, dep] of Object.entries(status.deps as Record<string, { ok: boolean; version?: string }>)) {
      const text = await page.getByTestId(`settings-dep-${name}`).innerText();
      expect(text).toContain(name.charAt(0).toUpperCase() + name.slice(1));
      expect(text).toContain(dep.ok ? (dep.version ?? "") : "no instalado");
    }
  });

  it("caps: none for a flat-rate user; otherwise the keyboard moves a slider and the budget is saved", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true }, accounts: [{ engine: "claude", kind: "subscription", status: "active" }] });
    await openSettings();
    await section("Avanzado").click();
    expect(await page.getByTestId("settings-budget").innerText()).toContain("Trabajas por suscripción (tarifa plana)");
    expect(await page.getByRole("slider").count()).toBe(0);

    await page.context().close();
    await kernel.control("/control/reset", {});
    await kernel.control("/control/seed", { setup: { onboarded: true, budget: { dailyUsd: 5, sessionUsd: 2 } } });
    await openSettings();
    await section("Avanzado").click();
    const daily = page.getByRole("slider", { name: "Tope diario" });
    await daily.focus();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    const perTask = page.getByRole("slider", { name: "Tope por tarea" });
    await perTask.focus();
    await page.keyboard.press("ArrowLeft");
    expect(await page.getByTestId("settings-budget").innerText()).toMatch(/\$7[\s\S]*\$1\.5/);
    await page.getByRole("button", { name: "Guardar presupuesto" }).click();
    await toast("Presupuesto guardado").waitFor();
    expect((await api("GET", "/config")).budget).toMatchObject({ dailyUsd: 7, sessionUsd: 1.5 });
  });

  it("stop everything asks in the system dialog, then stops", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    await section("Avanzado").click();
    await page.getByRole("button", { name: "Detener todo" }).click();
    await toast("Todo detenido").waitFor();
    expect(dialogs).toEqual(["¿Detener TODO lo que Kelo está haciendo ahora mismo?"]);
    expect(await sent("POST", "/stop-all")).toHaveLength(1);
  });

  it("switches the language: stored, told to the kernel, page reloaded in it; the current one does nothing", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    await section("Apariencia").click();
    await page.getByRole("radio", { name: /Español/ }).click();
    expect(await sent("PUT", "/config")).toEqual([]);

    await Promise.all([page.waitForEvent("load"), page.getByRole("radio", { name: /English/ }).click()]);
    await page.getByTestId("workspace").waitFor();
    expect(await page.evaluate(() => [localStorage.getItem("k27.locale"), document.documentElement.lang])).toEqual(["en", "en"]);
    expect(await sent("PUT", "/config")).toEqual([{ lang: "en" }]);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "Appearance" }).click();
    expect(await page.getByRole("radio", { name: /English/ }).getAttribute("aria-checked")).toBe("true");
  });

  it("Buscar actualizaciones installs a signed release and relaunches, and names a feed it could not read", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    const release = { version: "0.16.0" };
    await openSettings({
      host: (name) => {
        if (name === "shell:updater.check") return release;
        if (name === "shell:updater.install") return true;
        if (name === "shell:process.relaunch") return null;
        return null;
      },
    });
    await section("Avanzado").click();
    expect(await page.getByTestId("settings-app").innerText()).toContain("v0.15.0 · las actualizaciones llegan solas");
    await page.getByRole("button", { name: "Buscar actualizaciones" }).click();
    await toast("Nueva versión v0.16.0 — instalando…").waitFor();
    await poll(() => host.names().filter((n) => n.startsWith("shell:updater") || n === "shell:process.relaunch")).toEqual([
      "shell:updater.check",
      "shell:updater.check",
      "shell:updater.install",
      "shell:process.relaunch",
    ]);

    // The host's updater cannot answer and the plain feed is not there.
    // The host's updater cannot answer and the plain feed is not there.
    await page.context().close();
    await openSettings({
      host: (name) => {
        if (name === "shell:updater.check") throw "sin conexión con el servidor de actualizaciones";
        return null;
      },
    });
    await section("Avanzado").click();
    await page.getByRole("button", { name: "Buscar actualizaciones" }).click();
    await toast("No pude buscar actualizaciones: el servidor de actualizaciones respondió 404").waitFor();
    expect(await page.getByRole("button", { name: "Buscar actualizaciones" }).isDisabled()).toBe(false);
  });

  it("axe finds nothing serious in any section or confirmation, in both languages, and the keyboard reaches every section", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true }, policy: { preset: "normal", workspaces: ["/srv/code"] } });
    for (const lang of ["es", "en"] as const) {
      await openSettings({ lang });
      const names = lang === "es" ? ["Seguridad", "Motores", "Conexiones", "Habilidades y plugins", "Apariencia", "Avanzado"] : ["Security", "Engines", "Connections", "Skills & plugins", "Appearance", "Advanced"];
      for (const name of names) {
        await section(name).click();
        await page.waitForTimeout(150);
        expect({ section: name, violations: await seriousViolations(page) }).toEqual({ section: name, violations: [] });
      }
      await section(names[0]).click();
      for (const [id, opens] of [
        ["settings-read", "settings-confirm-read"],
        ["settings-trust", "settings-confirm-trust"],
        ["settings-sandbox", "settings-confirm-sandbox"],
      ] as const) {
        await row(id).getByRole("button").last().focus();
        await page.keyboard.press("Enter");
        const modal = page.getByTestId(opens);
        await modal.waitFor();
        expect(await seriousViolations(page)).toEqual([]);
        // Focus starts on the safe answer and comes back to the switch when Escape closes.
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(lang === "es" ? "Mejor no" : "Never mind");
        await page.keyboard.press("Escape");
        await modal.waitFor({ state: "detached" });
        expect(await page.evaluate((rowId) => document.activeElement === document.querySelector(`[data-testid="${rowId}"] > button`), id)).toBe(true);
      }
      await page.context().close();
    }
    // The same object is closed again by afterEach: give it a fresh page to close.
    page = await (await browser.newContext()).newPage();
  });
});

// The connections page under "Ajustes" against the reference kernel: accounts with today's usage
// and their windows, a custom tool connection with its variable-name rules, editing and removal,
// and the way back into the first-run wizard.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "./support/browser";
import { installFakeHost, setStoredLanguage } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { routeKernel } from "./support/kernelRoute";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

describeNeeding("connections page", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let page: Page;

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

  async function openSettings(): Promise<void> {
    const context = await browser.newContext();
    page = await context.newPage();
    await setStoredLanguage(page, "es");
    await installFakeHost(page, (name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      if (name === "kernel_diag") return null;
      return null;
    });
    await routeKernel(page, kernel.base);
    page.on("dialog", (d) => void d.accept());
    await page.goto(site.url());
    await page.getByTestId("workspace").waitFor();
    await page.getByRole("button", { name: "Ajustes" }).click();
    await page.getByRole("navigation", { name: "Secciones de ajustes" }).getByRole("button", { name: "Conexiones" }).click();
    await page.getByTestId("connections-page").waitFor();
  }

  it("lists accounts with today's usage and a Claude subscription's window, and removes one", async () => {
    const seeded = (await kernel.control("/control/seed", {
      setup: { onboarded: true },
      accounts: [
        { engine: "claude", label: "casa", kind: "subscription" },
        { engine: "claude", label: "clave", kind: "api_key", status: "rate_limited" },
        { engine: "gemini", label: "vieja", kind: "api_key" },
      ],
    })) as { accounts: { id: string; label: string }[] };
    await openSettings();
    const rows = page.getByTestId("account-row");
    await expect.poll(() => rows.count()).toBe(3);
    const row = (label: string) => rows.filter({ hasText: `· ${label}` });
    expect(await row("casa").getByTestId("account-usage").textContent()).toBe("— sin tareas hoy");
    expect(await row("clave").getByTestId("account-usage").textContent()).toBe("$0.00 —");
    expect(await row("clave").textContent()).toContain("API key · al límite, vuelve pronto");
    await row("casa").getByTestId("account-window").waitFor();
    expect(await row("casa").getByTestId("account-window").textContent()).toMatch(/^ventana 5h: 0% — se reinicia en (4 h 59 min|5 h 0 min) · semana: 0% \(7 días\)$/);
    expect(await page.getByText("Gemini está deshabilitado temporalmente.", { exact: false }).count()).toBe(1);
    // Only the Claude subscription asks for a window.
    const windows = (await kernel.requests()).filter((r) => r.method === "GET" && /\/window$/.test(r.path));
    expect(windows.map((r) => r.path)).toEqual([`/accounts/${seeded.accounts[0].id}/window`]);

    await page.getByRole("button", { name: "Quitar cuenta vieja" }).click();
    await page.getByText("Cuenta vieja eliminada").waitFor();
    await expect.poll(() => rows.count()).toBe(2);
  });

  it("connects a custom tool with its variable-name rules, and its secret never comes back", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    await page.getByRole("button", { name: "+ Conectar herramienta" }).click();
    await page.getByTestId("tool-picker").getByRole("button", { name: /Variables propias/ }).click();
    const d = page.getByTestId("tool-connect");
    await d.getByLabel("Nombre de la conexión (opcional)").fill("Mi CRM");
    const names = d.getByLabel("Nombre de la variable");
    const values = d.getByLabel("Valor");
    await names.nth(0).pressSequentially("crm-api key");
    expect(await names.nth(0).inputValue()).toBe("CRMAPIKEY");
    expect(await values.nth(0).getAttribute("type")).toBe("password");
    await values.nth(0).fill("s3creto-valor-123");
    const connect = d.getByRole("button", { name: "Conectar", exact: true });
    expect(await connect.isEnabled()).toBe(true);
    // A row with a name and no value blocks sending until the name is cleared.
    await d.getByRole("button", { name: "+ Agregar variable" }).click();
    await names.nth(1).fill("OTRA");
    expect(await connect.isDisabled()).toBe(true);
    await names.nth(1).fill("");
    expect(await connect.isEnabled()).toBe(true);
    for (let i = 0; i < 3; i++) await d.getByRole("button", { name: "+ Agregar variable" }).click();
    expect(await names.count()).toBe(5);
    expect(await d.getByRole("button", { name: "+ Agregar variable" }).count()).toBe(0);
    await d.getByLabel("¿Cómo usa tu equipo esta herramienta? (opcional)").fill("  Solo lectura.  ");
    await connect.click();
    await page.getByText("Ya puedes pedirle a Kelo que use Variables propias.").waitFor();
    await d.waitFor({ state: "detached" });
    const row = page.getByTestId("connection-row");
    await row.waitFor();
    expect(await row.textContent()).toContain("Mi CRM");
    expect(await row.textContent()).toContain("conectado hoy");

    const sentBody = (await kernel.requests()).find((r) => r.method === "POST" && r.path === "/connections")!.body;
    expect(sentBody).toEqual({ provider: "custom", label: "Mi CRM", values: { CRMAPIKEY: "[redacted]" }, instructions: "Solo lectura." });
    expect(await page.content()).not.toContain("s3creto-valor-123");
    const listed = JSON.stringify(await api("GET", "/connections"));
    expect(listed).toContain("CRMAPIKEY");
    expect(listed).not.toContain("s3creto-valor-123");
    const log = (() => {
      try {
        return readFileSync(join(kernel.home, ".k27", "logs", "kernel.log"), "utf8");
      } catch {
        return "";
      }
    })();
    expect(log + kernel.output()).not.toContain("s3creto-valor-123");

    // Edit: blank names keep "Guardar" disabled; a new name and cleared instructions are saved.
    await row.getByRole("button", { name: "Editar nombre e instrucciones Mi CRM" }).click();
    const edit = page.getByTestId("connection-edit");
    await edit.getByLabel("Nombre de la conexión").fill("   ");
    expect(await edit.getByRole("button", { name: "Guardar" }).isDisabled()).toBe(true);
    await edit.getByLabel("Nombre de la conexión").fill(" CRM ventas ");
    await edit.getByLabel("¿Cómo usa tu equipo esta herramienta? (opcional)").fill("");
    await edit.getByRole("button", { name: "Guardar" }).click();
    await page.getByText("Conexión CRM ventas actualizada").waitFor();
    const patch = (await kernel.requests()).find((r) => r.method === "PATCH")!;
    expect(patch.body).toEqual({ label: "CRM ventas", instructions: "" });
  });

  it("keeps the typed values when the kernel refuses a variable name", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    await page.getByRole("button", { name: "+ Conectar herramienta" }).click();
    await page.getByTestId("tool-picker").getByRole("button", { name: /Variables propias/ }).click();
    const d = page.getByTestId("tool-connect");
    await d.getByLabel("Nombre de la variable").fill("PATH");
    await d.getByLabel("Valor").fill("/tmp");
    await d.getByRole("button", { name: "Conectar", exact: true }).click();
    await d.getByRole("alert").waitFor();
    expect(await d.getByRole("alert").textContent()).toContain("No se pudo conectar");
    expect(await d.getByLabel("Nombre de la variable").inputValue()).toBe("PATH");
    expect(await d.getByLabel("Valor").inputValue()).toBe("/tmp");
  });

  it("runs the wizard again from Ajustes with the setup status read afresh", async () => {
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await openSettings();
    // Something else changes the policy after the boot read it.
    await api("PUT", "/policy", { preset: "cauteloso", workspaces: ["/srv/nuevo"] });
    await kernel.control("/control/seed", { accounts: [{ engine: "codex", label: "x" }] });
    await page.getByRole("navigation", { name: "Secciones de ajustes" }).getByRole("button", { name: "Avanzado" }).click();
    await page.getByRole("button", { name: "Reconfigurar Kelo Code" }).click();
    await page.getByTestId("onboarding").waitFor();
    await page.getByRole("button", { name: "Uso personal →" }).click();
    await page.getByRole("button", { name: "Continuar →" }).click();
    expect(await page.getByTestId("onboarding-folders").textContent()).toBe("/srv/nuevo×");
    expect(await page.getByRole("radio", { name: /Cauteloso/ }).getAttribute("aria-checked")).toBe("true");
  });
});

// The company panel and the owner console in Chromium against the real reference central: what
// each tier may do, member cards in their states, a new member's credentials shown once (and kept
// on screen when a poll fails), caps, models, revoking, text drawn as text, the owner's ledger,
// drill-down, invitations, keys and providers, and axe over the views.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { openWeb, seed, signInAs, startWorld, type Opened, type Seeded, type World } from "./central.helpers";
import { poll } from "./chat.poll";
import { violations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { centralMissing } from "./support/central";
import { chromiumMissing, describeNeeding, firstMissing } from "./support/prerequisites";

type Seen = { method: string; path: string; query?: Record<string, string>; body?: Record<string, unknown> };

describeNeeding("company panel and owner console", firstMissing(chromiumMissing(), centralMissing()), () => {
  let world: World;
  let browser: Browser;
  let seeded: Seeded;
  let opened: Opened | null = null;
  let page: Page;

  beforeAll(async () => {
    world = await startWorld();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await world?.dispose();
  });
  afterEach(async () => {
    await opened?.context.close();
    opened = null;
  });

  async function as(email: string, tasks?: unknown[], fakeClock = false) {
    seeded = await seed(world.central, tasks ? { tasks } : {});
    opened = await openWeb(browser, world.front, { clock: fakeClock });
    page = opened.page;
    await signInAs(page, email);
  }
  const card = (name: string) => page.getByTestId("member-card").filter({ hasText: name });
  const company = (name: string) => page.getByTestId("company-card").filter({ hasText: name });
  const toast = (text: string) => page.getByTestId("toast").filter({ hasText: text });
  const seen = async (method: string, path: RegExp): Promise<Seen[]> =>
    ((await world.central.read<{ requests: Seen[] }>("/control/requests")).requests ?? []).filter((r) => r.method === method && path.test(r.path));
  const actions = async (name: string) => card(name).locator("[data-action]").allInnerTexts();


  it("gives each tier its buttons", async () => {
    await as("owner@acme.test");
    await card("Ana Trabajo").waitFor();
    for (const name of ["Actualizar", "Equipo del panel", "Proveedores y secretos", "+ Nuevo miembro"]) {
      expect(await page.getByRole("button", { name, exact: true }).count()).toBe(1);
    }
    expect(await actions("Ana Trabajo")).toEqual(["Trabajo", "Informe IA", "Skills", "Modelos", "Llaves", "Reporte B", "Permiso total", "Topes", "Revocar", "Eliminar"]);
    expect(await violations(page)).toEqual([]);
    await opened!.context.close();

    await as("admin@acme.test");
    await card("Ana Trabajo").waitFor();
    expect(await page.getByRole("button", { name: "Equipo del panel" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Proveedores y secretos" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "+ Nuevo miembro" }).count()).toBe(1);
    expect(await actions("Ana Trabajo")).toEqual(["Trabajo", "Informe IA", "Skills", "Modelos", "Reporte B", "Topes", "Revocar", "Eliminar"]);
    // An admin creates plain members only: there is no panel role to choose.
    await page.getByRole("button", { name: "+ Nuevo miembro" }).click();
    expect(await page.getByTestId("new-member-modal").getByRole("combobox").count()).toBe(0);
    await page.keyboard.press("Escape");
    await opened!.context.close();

    await as("viewer@acme.test");
    await card("Ana Trabajo").waitFor();
    expect(await page.getByRole("button", { name: "+ Nuevo miembro" }).count()).toBe(0);
    expect(await actions("Ana Trabajo")).toEqual(["Trabajo"]);
  });

  it("draws each member card's state, and other people's text only as text", async () => {
    const title = '<img src=x onerror="window.__pwned=1"> deploy';
    await as("owner@acme.test", [{ user: "ana@acme.test", title, costUsd: 2.5, agoMs: 7_200_000 }]);
    await card("Ana Trabajo").waitFor();
    const ana = card("Ana Trabajo");
    expect(await ana.getByTestId("presence").innerText()).toMatch(/^visto hace /);
    expect(await ana.getByTestId("task-line").innerText()).toBe(`▸ ${title}`);
    expect(await ana.innerText()).toContain("30 días / $300.00");
    expect(await ana.locator("[data-dot]").getAttribute("data-dot")).toBe("offline");
    const sub = card("Sergio Sub");
    expect(await sub.getByTestId("presence").innerText()).toBe("sin enrolar");
    expect(await sub.innerText()).toContain("tarifa plana — sin gasto medido");
    expect(await sub.locator('[data-action="stop"]').count()).toBe(0);

    await ana.getByRole("button", { name: "Trabajo" }).click();
    const work = page.getByTestId("work-modal");
    await poll(() => work.getByTestId("work-row").count()).toBe(1);
    expect(await work.getByTestId("work-row").innerText()).toContain(title.slice(0, 52));
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator("img[src=x]").count()).toBe(0);
  });

  it("shows a new member's credentials once, keeps them through a failed poll, and copies them", async () => {
    await as("owner@acme.test", undefined, true);
    await card("Ana Trabajo").waitFor();
    await page.getByRole("button", { name: "+ Nuevo miembro" }).click();
    const modal = page.getByTestId("new-member-modal");
    const create = modal.getByRole("button", { name: "Crear" });
    await modal.getByLabel("Nombre").fill("  Lía Nueva ");
    await modal.getByLabel("Email").fill("lia-sin-arroba");
    expect(await create.isDisabled()).toBe(true);
    await modal.getByLabel("Email").fill("lia@acme.test");
    await modal.getByRole("combobox").selectOption("org_viewer");
    await create.click();
    const done = page.getByTestId("new-member-done");
    await done.waitFor();
    expect(await done.getByRole("heading").innerText()).toBe("Lía Nueva — listo para entrar");
    const token = await done.getByTestId("new-member-token").innerText();
    expect(token).toMatch(/^kelo_/);
    const web = await done.getByTestId("new-member-web").innerText();
    const password = /contraseña: (.+)$/.exec(web)![1];
    const [created] = await seen("POST", /^\/admin\/person$/);
    expect(created.body).toMatchObject({ name: "Lía Nueva", email: "lia@acme.test", accessMode: "metered", panelRole: "org_viewer" });

    // The next poll fails: its message shows where the cards are; the credentials stay.
    await world.central.control("/control/fault", { method: "GET", path: "^/admin/overview$", status: 500, body: { error: "base caída" }, times: 1 });
    await page.clock.fastForward(20_500);
    await poll(() => page.getByTestId("panel-error").innerText()).toBe("base caída");
    expect(await done.getByTestId("new-member-token").innerText()).toBe(token);

    await done.getByRole("button", { name: "Copiar todo" }).click();
    await toast("Copiado").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`Token Kelo Code: ${token}\nWeb: lia@acme.test / ${password}`);

    // Closed, they are gone for good; the panel recovers with the new card.
    await done.getByRole("button", { name: "Listo" }).click();
    await card("Lía Nueva").waitFor();
    expect(await page.getByTestId("panel-error").count()).toBe(0);
    expect(await page.content()).not.toContain(token);
  });

  it("saves caps, models and revocation for a member", async () => {
    await as("owner@acme.test");
    const ana = card("Ana Trabajo");
    await ana.waitFor();
    const keyId = seeded.users["ana@acme.test"].keyId!;

    await ana.getByRole("button", { name: "Topes" }).click();
    const caps = page.getByTestId("caps-modal");
    expect(await caps.innerText()).toContain("$300");
    expect(await caps.innerText()).toContain("$30");
    await caps.getByTestId("cap-month").focus();
    await page.keyboard.press("ArrowRight");
    await caps.getByRole("button", { name: "Guardar" }).click();
    await toast("Topes guardados").waitFor();
    const [sent] = await seen("POST", new RegExp(`^/admin/key/${keyId}/caps$`));
    expect(sent.body).toEqual({ capMonthUsd: 310, capDayUsd: 30 });

    await ana.getByRole("button", { name: "Modelos" }).click();
    const models = page.getByTestId("models-modal");
    await poll(() => models.getByRole("checkbox").count()).toBe(3);
    await models.getByTestId("default-model").selectOption("opus");
    await models.locator('[data-model="mini"]').getByRole("checkbox").uncheck();
    await models.locator('[data-model="mini"]').getByRole("checkbox").check();
    await models.getByRole("button", { name: "Guardar" }).click();
    await poll(async () => (await seen("PUT", /\/models$/)).length).toBe(1);
    expect((await seen("PUT", /\/models$/))[0].body).toEqual({ allowed: null, default: "opus" });

    // Unticking the default sends it back to Auto.
    await ana.getByRole("button", { name: "Modelos" }).click();
    await poll(() => models.getByRole("checkbox").count()).toBe(3);
    expect(await models.getByTestId("default-model").inputValue()).toBe("opus");
    await models.locator('[data-model="opus"]').getByRole("checkbox").uncheck();
    expect(await models.getByTestId("default-model").inputValue()).toBe("");
    await models.getByRole("button", { name: "Guardar" }).click();
    await poll(async () => (await seen("PUT", /\/models$/)).length).toBe(2);
    expect((await seen("PUT", /\/models$/))[1].body).toEqual({ allowed: ["sonnet", "mini"], default: null });

    await ana.getByRole("button", { name: "Revocar" }).click();
    const confirm = page.getByTestId("confirm-modal");
    expect(await confirm.getByRole("heading").innerText()).toBe("¿Revocar el acceso de Ana Trabajo?");
    expect(await violations(page)).toEqual([]);
    await confirm.getByRole("button", { name: "Revocar" }).click();
    await toast("Acceso revocado").waitFor();
    await poll(() => ana.locator("[data-dot]").getAttribute("data-dot")).toBe("revoked");
    expect(await ana.getByRole("button", { name: "Token" }).count()).toBe(1);
    await ana.getByRole("button", { name: "Token" }).click();
    expect(await page.getByTestId("enroll-token").innerText()).toMatch(/^kelo_/);
  });

  it("runs companies from the owner console: ledger, key, suspension and new companies", async () => {
    await as("dueno@kelo.test");
    const acme = company("ACME");
    await acme.waitFor();
    expect(await acme.getByTestId("billing-line").innerText()).toBe("empresa · prepago · margen +40%");
    const beta = company("Beta Labs");
    expect(await beta.getByTestId("billing-line").innerText()).toBe("empresa · interno · a costo");
    expect(await beta.locator('[data-action="ledger"]').count()).toBe(0);
    expect(await beta.getByTestId("company-balance").count()).toBe(0);
    expect(await violations(page)).toEqual([]);

    await acme.getByRole("button", { name: "Saldo ±" }).click();
    const ledger = page.getByTestId("ledger-modal");
    const apply = ledger.getByRole("button", { name: "Aplicar" });
    await ledger.getByTestId("ledger-amount").fill("-5");
    expect(await apply.isDisabled()).toBe(true);
    await ledger.getByRole("button", { name: "ajuste" }).click();
    expect(await apply.isEnabled()).toBe(true);
    await apply.click();
    await toast("Saldo: $115.00").waitFor();
    await poll(() => acme.getByTestId("company-balance").innerText()).toContain("$115.00");

    await acme.getByRole("button", { name: "Emitir llave" }).click();
    const key = await page.getByTestId("tech-key").innerText();
    expect(key.length).toBeGreaterThan(10);
    await page.getByTestId("tech-key-modal").getByRole("button", { name: "Listo" }).click();
    await poll(() => acme.locator('[data-action="key"]').innerText()).toBe("Rotar llave");

    await beta.getByRole("button", { name: "Suspender" }).click();
    await page.getByTestId("confirm-modal").getByRole("button", { name: "Suspender" }).click();
    await toast("Empresa suspendida").waitFor();
    await poll(() => beta.locator('[data-action="reactivate"]').count()).toBe(1);
    await beta.getByRole("button", { name: "Reactivar" }).click();
    await toast("Reactivada").waitFor();

    await page.getByRole("button", { name: "+ Nueva empresa" }).click();
    const modal = page.getByTestId("new-company-modal");
    await modal.getByLabel("Nombre de la empresa").fill(" Gamma ");
    await modal.getByLabel("Email del empresario").fill("jefa@gamma.test");
    await modal.getByRole("radio", { name: "Interna (a costo)" }).check();
    await modal.getByRole("button", { name: "Crear empresa" }).click();
    const done = page.getByTestId("new-company-done");
    await done.waitFor();
    const box = await done.getByTestId("new-company-credentials").innerText();
    expect(box).toContain("/app");
    expect(box).toContain("jefa@gamma.test");
    const [sent] = await seen("POST", /^\/super\/org$/);
    expect(sent.body).toMatchObject({ name: "Gamma", kind: "empresa", billingMode: "interno", segment: "lab", adminEmail: "jefa@gamma.test" });
    await done.getByRole("button", { name: "Copiar" }).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied.split("\n")).toHaveLength(3);
    expect(copied).toMatch(/^Entra en: .*\/app\nEmail: jefa@gamma.test\nContraseña: .+$/);
    await done.getByRole("button", { name: "Listo" }).click();
    await company("Gamma").waitFor();
  });

  it("drills into a company as its owner and back", async () => {
    await as("dueno@kelo.test");
    await company("ACME").getByRole("button", { name: "Abrir panel" }).click();
    await page.getByText("viendo como dueño: ACME").waitFor();
    await card("Ana Trabajo").waitFor();
    expect(await page.getByTestId("org-panel").getAttribute("data-tier")).toBe("owner");
    const overview = await seen("GET", /^\/admin\/overview$/);
    expect(overview.at(-1)?.query).toEqual({ org: seeded.orgId });
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("← Empresas");
    await page.keyboard.press("Enter");
    await company("Beta Labs").waitFor();
    // The keyboard lands back on the company it left.
    await poll(() => page.evaluate(() => document.activeElement?.closest("[data-company]")?.textContent?.includes("ACME") ?? false)).toBe(true);
  });

  it("hands out invitations once, lists their states and revokes them", async () => {
    seeded = await seed(world.central);
    await world.central.control("/control/seed", { invitations: [{ note: "Vieja", expiresAt: Date.now() - 1000 }] });
    opened = await openWeb(browser, world.front);
    page = opened.page;
    await signInAs(page, "dueno@kelo.test");
    await page.getByRole("button", { name: "Invitaciones" }).click();
    const modal = page.getByTestId("invites-modal");
    const old = modal.getByTestId("invite-row").filter({ hasText: "Vieja" });
    await old.waitFor();
    expect(await old.getByTestId("invite-state").innerText()).toBe("vencida");
    expect(await old.getByRole("button", { name: /Revocar/ }).count()).toBe(1);

    await modal.getByPlaceholder("Para quién (ej. ACME — Juan)").fill("  Delta — Juan ");
    await modal.getByRole("button", { name: "Generar" }).click();
    const code = await modal.getByTestId("invite-code").innerText();
    expect(code).toMatch(/^KELO-/);
    expect(await modal.getByPlaceholder("Para quién (ej. ACME — Juan)").inputValue()).toBe("");
    const fresh = modal.getByTestId("invite-row").filter({ hasText: "Delta — Juan" });
    await fresh.waitFor();
    expect(await fresh.getByTestId("invite-state").innerText()).toBe("disponible");
    expect(await fresh.innerText()).not.toContain(code);
    expect(await violations(page)).toEqual([]);
    await fresh.getByRole("button", { name: /Revocar/ }).click();
    await poll(() => fresh.getByTestId("invite-state").innerText()).toBe("revocada");
    await modal.getByRole("button", { name: "Listo" }).click();
    // Shown once: reopened, the code is nowhere.
    await page.getByRole("button", { name: "Invitaciones" }).click();
    await modal.getByTestId("invite-row").first().waitFor();
    expect(await page.content()).not.toContain(code);
  });

  it("links a gateway provider only with a plausible key, and shows the audit", async () => {
    await as("dueno@kelo.test");
    await page.getByRole("button", { name: "Proveedores", exact: true }).click();
    const modal = page.getByTestId("gateway-modal");
    const row = modal.locator('[data-provider="openai"]');
    await row.getByRole("button", { name: /Vincular/ }).click();
    const save = modal.getByRole("button", { name: "Guardar" });
    await modal.getByTestId("gateway-key").fill("sk-1234");
    expect(await save.isDisabled()).toBe(true);
    await modal.getByTestId("gateway-key").fill("sk-12345");
    await save.click();
    await toast("OpenAI (Codex/GPT) vinculada").waitFor();
    await poll(() => row.innerText()).toContain("vinculada");
    await modal.getByRole("button", { name: "Cerrar" }).click();

    await page.getByRole("button", { name: "Auditoría" }).click();
    const audit = page.getByTestId("audit-modal");
    await poll(() => audit.getByTestId("audit-row").count()).toBeGreaterThan(0);
    expect(await audit.getByTestId("audit-row").first().innerText()).toContain("dueno@kelo.test");
  });
});

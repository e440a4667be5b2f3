// Browser mode in Chromium, served as the central service serves it, against the real reference
// central and a real reference kernel linked as a member's machine: signing in as each role, the
// machine list, the switch into the workspace over the relay, a machine going offline, token
// sign-in with a password to set, signing out, and a phone-sized screen.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { fitsWidth, openWeb, seed, signInAs, smallTargets, startMachineKernel, startWorld, type Opened, type Seeded, type World } from "./central.helpers";
import { poll } from "./chat.poll";
import { violations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { centralMissing } from "./support/central";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { OFFLINE_DETAIL } from "./support/webFront";

describeNeeding("machine picker in a browser", firstMissing(chromiumMissing(), kernelMissing(), centralMissing()), () => {
  let world: World;
  let browser: Browser;
  let kernel: TestKernel;
  let seeded: Seeded;
  let opened: Opened | null = null;
  let page: Page;

  beforeAll(async () => {
    world = await startWorld();
    browser = await launchChromium();
    kernel = await startMachineKernel(world.front);
  });
  afterAll(async () => {
    await kernel?.dispose();
    await browser?.close();
    await world?.dispose();
  });
  beforeEach(async () => {
    seeded = await seed(world.central);
    // The member's first machine is the kernel; the second is never linked.
    world.front.link(seeded.machines[0].id, { base: kernel.base, token: kernel.token });
  });
  afterEach(async () => {
    await opened?.context.close();
    opened = null;
  });

  async function open(options: Parameters<typeof openWeb>[2] = {}) {
    opened = await openWeb(browser, world.front, options);
    page = opened.page;
  }
  const machineRows = () => page.getByTestId("machine-row");
  const stored = () => page.evaluate(() => localStorage.getItem("k27_central_session"));

  it.each([
    ["member", "ana@acme.test", "machines", null],
    ["org_viewer", "viewer@acme.test", "panel", "viewer"],
    ["org_admin", "admin@acme.test", "panel", "admin"],
    ["org_owner", "owner@acme.test", "panel", "owner"],
    ["super", "dueno@kelo.test", "console", null],
  ])("a %s lands where the role leads", async (_role, email, where, tier) => {
    await open();
    await signInAs(page, email);
    if (where === "machines") {
      await page.getByTestId("picker-machines").waitFor();
      // A member has no panel to go to.
      expect(await page.getByRole("button", { name: "ir al panel" }).count()).toBe(0);
    } else if (where === "console") {
      await page.getByTestId("owner-console").waitFor();
    } else {
      await page.getByTestId("org-panel").waitFor();
      expect(await page.getByTestId("org-panel").getAttribute("data-tier")).toBe(tier);
      await page.getByRole("button", { name: "Tus máquinas" }).click();
      await page.getByTestId("picker-machines").waitFor();
      await page.getByRole("button", { name: "ir al panel" }).click();
      await page.getByTestId("org-panel").waitFor();
    }
    expect(JSON.parse((await stored())!)).toMatchObject({ email, url: world.front.origin });
  });

  it("keeps what was typed when the sign-in is refused, and enables buttons only when they can work", async () => {
    await open();
    const enter = page.getByRole("button", { name: "Entrar", exact: true });
    const withToken = page.getByRole("button", { name: "Entrar con mi token" });
    expect(await enter.isDisabled()).toBe(true);
    await page.getByPlaceholder("email").fill("ana@acme.test");
    await page.getByPlaceholder("contraseña").fill("equivocada");
    await page.getByPlaceholder("contraseña").press("Enter");
    await page.getByTestId("picker-error").waitFor();
    expect(await page.getByPlaceholder("email").inputValue()).toBe("ana@acme.test");
    expect(await page.getByPlaceholder("contraseña").inputValue()).toBe("equivocada");
    // A token without the service's prefix is not even tried.
    await page.getByPlaceholder("kelo_…").fill("abc_123");
    expect(await withToken.isDisabled()).toBe(true);
  });

  it("lists the machines and opens the workspace on one through the relay", async () => {
    await open();
    await signInAs(page, "ana@acme.test");
    await poll(() => machineRows().count()).toBe(2);
    const [linked, other] = seeded.machines;
    const linkedRow = page.locator(`[data-machine="${linked.id}"]`);
    const otherRow = page.locator(`[data-machine="${other.id}"]`);
    expect(await linkedRow.innerText()).toContain("ana-laptop · 🟢 en línea");
    expect(await otherRow.innerText()).toContain("ana-win · desconectada");
    expect(await otherRow.getByRole("button").isDisabled()).toBe(true);
    expect(await violations(page)).toEqual([]);

    await linkedRow.getByRole("button", { name: /Trabajar/ }).click();
    await page.getByTestId("workspace").waitFor();
    // The workspace's event stream reaches the kernel through the relay with the session's token.
    await poll(async () => ((await (await fetch(`${kernel.base}/health`)).json()) as { subscribers: number }).subscribers).toBeGreaterThan(0);
    const seen = await kernel.requests();
    expect(seen.some((r) => r.path === "/setup/status")).toBe(true);
  });

  it("shows the relay's own message for a machine that went offline after the list loaded", async () => {
    await open();
    await signInAs(page, "ana@acme.test");
    const row = page.locator(`[data-machine="${seeded.machines[0].id}"]`);
    await poll(() => row.getByRole("button").isEnabled()).toBe(true);
    world.front.unlink(seeded.machines[0].id);
    await row.getByRole("button").click();
    await poll(() => page.getByTestId("picker-error").innerText()).toBe(OFFLINE_DETAIL);
    // A fresh load shows it offline.
    await page.reload();
    await poll(() => row.innerText()).toContain("desconectada");
  });

  it("signs in with a company token and sets a password for next time", async () => {
    const token = seeded.users["nuevo@acme.test"].enrollToken!;
    await open();
    await page.getByPlaceholder("kelo_…").fill(`  ${token} `);
    await page.getByRole("button", { name: "Entrar con mi token" }).click();
    const prompt = page.getByTestId("password-prompt");
    await prompt.waitFor();
    const save = prompt.getByRole("button", { name: "Guardar" });
    await prompt.getByPlaceholder("mínimo 8 caracteres").fill("1234567");
    expect(await save.isDisabled()).toBe(true);
    await prompt.getByPlaceholder("mínimo 8 caracteres").fill("nueva-clave-9");
    await save.click();
    await poll(() => prompt.count()).toBe(0);
    expect(await page.getByText("No tienes máquinas enroladas aún", { exact: false }).count()).toBe(1);

    // The new password signs in.
    await page.getByRole("button", { name: "salir" }).click();
    await signInAs(page, "nuevo@acme.test", "nueva-clave-9");
    await page.getByTestId("picker-machines").waitFor();
  });

  it("signing out ends the session on the service too", async () => {
    await open();
    await signInAs(page, "ana@acme.test");
    await page.getByTestId("picker-machines").waitFor();
    const token = JSON.parse((await stored())!).token as string;
    await page.getByRole("button", { name: "salir" }).click();
    await page.getByTestId("picker-signin").waitFor();
    expect(await stored()).toBeNull();
    await poll(async () => (await fetch(`${world.central.base}/auth/me`, { headers: { authorization: `Bearer ${token}` } })).status).toBe(401);
  });

  it("goes back to the sign-in card when the service refuses the stored session", async () => {
    await open();
    await page.evaluate(
      ([origin]) => localStorage.setItem("k27_central_session", JSON.stringify({ token: "caducado", role: "member", name: "X", email: "x@y.z", orgId: null, url: origin })),
      [world.front.origin],
    );
    await page.reload();
    await page.getByTestId("picker-signin").waitFor();
    expect(await stored()).toBeNull();
  });

  it("fits a phone: no sideways scrolling, fingertip-sized targets, the workspace included", async () => {
    await open({ phone: true });
    await page.getByTestId("picker-signin").waitFor();
    expect(await fitsWidth(page)).toBe(true);
    expect(await smallTargets(page)).toEqual([]);
    expect(await violations(page)).toEqual([]);

    await signInAs(page, "ana@acme.test");
    await poll(() => machineRows().count()).toBe(2);
    expect(await fitsWidth(page)).toBe(true);
    expect(await smallTargets(page, "main")).toEqual([]);

    await page.locator(`[data-machine="${seeded.machines[0].id}"]`).getByRole("button").click();
    await page.getByTestId("workspace").waitFor();
    expect(await fitsWidth(page)).toBe(true);
  });

  it("shows a company panel on a phone without sideways scrolling", async () => {
    await open({ phone: true });
    await signInAs(page, "owner@acme.test");
    await poll(() => page.getByTestId("member-card").count()).toBeGreaterThan(0);
    expect(await fitsWidth(page)).toBe(true);
    expect(await smallTargets(page, ".cp-panel")).toEqual([]);
  });
});

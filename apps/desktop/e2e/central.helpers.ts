// Shared set-up of the browser-mode suites: the page served as the central service serves it
// (/app/ on the service's own origin), the real reference central behind it, seeded companies and
// people of every role, and a reference kernel linked as a member's machine.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { startCentral, type TestCentral } from "./support/central";
import { setStoredLanguage } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { startWebFront, type WebFront } from "./support/webFront";

export const PASSWORD = "clave-segura-1";

export interface World {
  front: WebFront;
  central: TestCentral;
  dispose(): Promise<void>;
}

export async function startWorld(): Promise<World> {
  const front = await startWebFront();
  const central = await startCentral({ publicUrl: front.origin });
  front.central = central.base;
  return {
    front,
    central,
    dispose: async () => {
      await front.close();
      await central.dispose();
    },
  };
}

export interface Seeded {
  orgId: string;
  otherOrgId: string;
  users: Record<string, { id: string; keyId?: string; enrollToken?: string }>;
  machines: { id: string; userId: string }[];
}

/** Two companies; ACME has one person of each panel role, members with and without machines. */
export async function seed(central: TestCentral, extra: { tasks?: unknown[] } = {}): Promise<Seeded> {
  await central.control("/control/reset");
  const answer = await central.control<{
    companies: { id: string }[];
    users: { id: string; email: string; keyId?: string; enrollToken?: string }[];
    machines: { id: string; userId: string }[];
  }>("/control/seed", {
    companies: [
      { name: "ACME", billingMode: "prepago", marginPct: 0.4, balance: 120 },
      { name: "Beta Labs", billingMode: "interno" },
    ],
    models: [
      { id: "opus", label: "Opus", engine: "claude", tier: "max" },
      { id: "sonnet", label: "Sonnet", engine: "claude", tier: "balanced" },
      { id: "mini", label: "Mini", engine: "codex", tier: "fast" },
    ],
    users: [
      { email: "dueno@kelo.test", name: "Dueña Central", password: PASSWORD, role: "super" },
      { email: "owner@acme.test", name: "Olga Owner", password: PASSWORD, role: "org_owner", company: 0 },
      { email: "admin@acme.test", name: "Adán Admin", password: PASSWORD, role: "org_admin", company: 0 },
      { email: "viewer@acme.test", name: "Vera Viewer", password: PASSWORD, role: "org_viewer", company: 0 },
      {
        email: "ana@acme.test",
        name: "Ana Trabajo",
        password: PASSWORD,
        role: "member",
        company: 0,
        person: { accessMode: "metered", privacy: "B", capMonthUsd: 300, capDayUsd: 30 },
      },
      { email: "sub@acme.test", name: "Sergio Sub", password: PASSWORD, role: "member", company: 0, person: { accessMode: "subscription" } },
      { email: "nuevo@acme.test", name: "Nora Token", role: "member", company: 0, companyToken: true, person: { accessMode: "metered" } },
      { email: "beta@beta.test", name: "Bea Beta", password: PASSWORD, role: "org_owner", company: 1 },
    ],
    machines: [
      { user: "ana@acme.test", hostname: "ana-laptop", os: "linux" },
      { user: "ana@acme.test", hostname: "ana-win", os: "win32" },
    ],
    tasks: extra.tasks ?? [{ user: "ana@acme.test", title: "Arreglar login", costUsd: 1.25, agoMs: 3_600_000 }],
  });
  const users = Object.fromEntries(answer.users.map((u) => [u.email, u]));
  return { orgId: answer.companies[0].id, otherOrgId: answer.companies[1].id, users, machines: answer.machines };
}

export interface Opened {
  context: BrowserContext;
  page: Page;
}

export const PHONE = { viewport: { width: 375, height: 740 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2 };

export async function openWeb(browser: Browser, front: WebFront, options: { phone?: boolean; lang?: "es" | "en"; clock?: boolean } = {}): Promise<Opened> {
  const context = await browser.newContext(options.phone ? PHONE : { viewport: { width: 1280, height: 860 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: front.origin });
  // A fake clock lets a test reach the next poll without waiting for it.
  if (options.clock) await context.clock.install();
  const page = await context.newPage();
  await setStoredLanguage(page, options.lang ?? "es");
  await page.goto(front.appUrl);
  return { context, page };
}

export async function signInAs(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.getByPlaceholder("email").fill(email);
  await page.getByPlaceholder("contraseña").fill(password);
  await page.getByRole("button", { name: "Entrar", exact: true }).click();
}

/** A kernel that plays the member's machine: onboarded, the page's origin allowed. */
export async function startMachineKernel(front: WebFront): Promise<TestKernel> {
  const kernel = await startKernel({ allowedOrigins: [front.origin] });
  await kernel.control("/control/seed", { setup: { onboarded: true } });
  return kernel;
}

/** True when nothing on the page is wider than the viewport. */
export async function fitsWidth(page: Page): Promise<boolean> {
  return page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
}

/** Visible buttons smaller than a fingertip (44 px either way), by their names. */
export async function smallTargets(page: Page, scope = "body"): Promise<string[]> {
  return page.evaluate((sel) => {
    const out: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>(`${sel} button, ${sel} input, ${sel} select, ${sel} a[href]`)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (el instanceof HTMLInputElement && (el.type === "radio" || el.type === "checkbox")) continue;
      if (r.height < 44 || r.width < 44) out.push(`${el.tagName.toLowerCase()} "${el.textContent?.trim() || el.getAttribute("aria-label") || el.getAttribute("placeholder")}" ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    return out;
  }, scope);
}

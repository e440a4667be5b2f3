// The first run's central-service modals in Chromium, against the reference kernel and the
// reference central service as real processes: where each role's sign-in leads, the token
// sign-in with its first password, enrolling the machine into a company, the registration
// payload, and failures that keep everything typed. axe-core runs over every modal.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { violations } from "./support/axe";
import { launchChromium } from "./support/browser";
import { centralMissing, PAGE_CENTRAL_ORIGIN, routeCentral, startCentral, type TestCentral } from "./support/centralProcess";
import { installFakeHost, setStoredLanguage } from "./support/fakeHost";
import { startKernel, type SeenRequest, type TestKernel } from "./support/kernel";
import { routeKernel } from "./support/kernelRoute";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

const PASSWORD = "secreto-largo";

describeNeeding("first run with the central service", firstMissing(chromiumMissing(), kernelMissing(), centralMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let central: TestCentral;
  let page: Page;
  /** The company token the central service made for the member without a password. */
  let companyToken: string;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startKernel({ allowedOrigins: [site.origin] });
    central = await startCentral(site.origin);
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await kernel?.dispose();
    await central?.dispose();
  });
  beforeEach(async () => {
    await kernel.control("/control/reset", {});
    await kernel.control("/control/seed", { setup: { deps: { claude: { ok: true }, codex: { ok: true } } } });
    await central.control("/control/reset");
    const seeded = await central.control("/control/seed", {
      companies: [{ name: "Acme Robótica" }],
      invitations: [{ code: "KELO-INVITE42" }],
      users: [
        { email: "olga@acme.io", name: "Olga Ruiz", password: PASSWORD, role: "org_owner", company: 0 },
        { email: "victor@acme.io", name: "Víctor Paz", password: PASSWORD, role: "org_viewer", company: 0 },
        { email: "mia@acme.io", name: "Mía Soto", password: PASSWORD, role: "member", company: 0 },
        { email: "tomas@acme.io", name: "Tomás Gil", role: "member", company: 0, companyToken: true, person: { accessMode: "subscription" } },
      ],
    });
    const users = seeded.users as { email: string; enrollToken?: string }[];
    companyToken = users.find((u) => u.email === "tomas@acme.io")!.enrollToken!;
  });
  afterEach(async () => {
    await page?.context().close();
  });

  /** Opens the page and waits for the screen the boot leads to. */
  async function open(screen: "onboarding" | "workspace" = "onboarding"): Promise<void> {
    const context = await browser.newContext();
    page = await context.newPage();
    await setStoredLanguage(page, "es");
    await installFakeHost(page, (name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      if (name === "kernel_diag") return null;
      if (name === "shell:app.version") return "0.15.0";
      throw `unexpected ${name}`;
    });
    await routeKernel(page, kernel.base);
    await routeCentral(page, central.base);
    await page.goto(site.url());
    await page.getByTestId(screen).waitFor();
  }

  const modal = (id: string) => page.getByTestId(id);
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("k27_central_session") ?? "null") as Record<string, unknown> | null);
  const toasts = () => page.getByTestId("toast").allInnerTexts();
  const kernelSent = async (method: string, path: string): Promise<SeenRequest[]> =>
    (await kernel.requests()).filter((r) => r.method === method && r.path === path);
  const centralSent = async (path: string) => (await central.requests()).filter((r) => r.path === path);

  async function signIn(email: string, password = PASSWORD): Promise<void> {
    await page.getByRole("button", { name: "Entrar con mi cuenta" }).click();
    const box = modal("signin-modal");
    await box.getByRole("textbox", { name: "Email" }).fill(email);
    await box.getByLabel("Contraseña", { exact: true }).fill(password);
    await box.getByLabel("Contraseña", { exact: true }).press("Enter");
  }

  describe("signing in", () => {
    const branches = [
      { role: "org_owner", email: "olga@acme.io", label: "Super Admin", first: "Olga" },
      { role: "org_viewer", email: "victor@acme.io", label: "Manager", first: "Víctor" },
    ];
    it.each(branches)("an $role on a new machine is greeted and goes on to the accounts", async ({ email, label, first, role }) => {
      await open();
      await signIn(`  ${email.toUpperCase()} `);
      await page.getByRole("heading", { name: "Conecta tus asistentes" }).waitFor();
      expect(await toasts()).toEqual([`Hola ${first} — sesión de ${label} activa`]);
      expect(await modal("signin-modal").count()).toBe(0);
      expect(await stored()).toMatchObject({ role, email, url: PAGE_CENTRAL_ORIGIN });
      expect(JSON.stringify(await stored())).not.toContain(PASSWORD);
      // The trimmed email went to the service, and nothing went to the kernel's enrolment.
      expect((await centralSent("/auth/login")).map((r) => (r.body as { email: string }).email)).toEqual([email.toUpperCase()]);
      expect(await kernelSent("POST", "/managed/enroll")).toEqual([]);
    });

    it("an owner re-running the wizard on a set-up machine is done at once", async () => {
      await kernel.control("/control/seed", { setup: { onboarded: true } });
      await open("workspace");
      await page.getByRole("button", { name: "Ajustes" }).click();
      await page.getByRole("navigation", { name: "Secciones de ajustes" }).getByRole("button", { name: "Avanzado" }).click();
      await page.getByRole("button", { name: "Reconfigurar Kelo Code" }).click();
      await page.getByTestId("onboarding").waitFor();
      await signIn("olga@acme.io");
      await page.getByTestId("workspace").waitFor();
      expect(await page.getByTestId("onboarding").count()).toBe(0);
    });

    it("a member is sent to enrol the machine, even on a set-up machine", async () => {
      await kernel.control("/control/seed", { setup: { onboarded: true } });
      await open("workspace");
      await page.getByRole("button", { name: "Ajustes" }).click();
      await page.getByRole("navigation", { name: "Secciones de ajustes" }).getByRole("button", { name: "Avanzado" }).click();
      await page.getByRole("button", { name: "Reconfigurar Kelo Code" }).click();
      await signIn("mia@acme.io");
      await modal("company-token-modal").waitFor();
      expect(await toasts()).toEqual(["Hola Mía — sesión de miembro activa"]);
      const field = modal("company-token-modal").getByLabel("Token de tu empresa");
      expect(await field.inputValue()).toBe("");
      expect(await field.getAttribute("placeholder")).toBe("kelo_…");
      expect(await modal("company-token-modal").getByRole("button", { name: "Conectar" }).isDisabled()).toBe(true);
    });

    it("a refused sign-in shows the service's words and keeps what was typed", async () => {
      await open();
      await signIn("olga@acme.io", "equivocada");
      const box = modal("signin-modal");
      await box.getByTestId("onboarding-error").waitFor();
      expect(await box.getByTestId("onboarding-error").innerText()).toBe("email o contraseña incorrectos");
      expect(await box.getByRole("textbox", { name: "Email" }).inputValue()).toBe("olga@acme.io");
      expect(await box.getByLabel("Contraseña", { exact: true }).inputValue()).toBe("equivocada");
      expect(await box.getByLabel("Contraseña", { exact: true }).getAttribute("type")).toBe("password");
      expect(await box.getByRole("button", { name: "Entrar", exact: true }).isEnabled()).toBe(true);
      expect(await stored()).toBeNull();
      expect(await violations(page)).toEqual([]);

      // A slow answer: the modal stays while it runs, even on a backdrop click, and says so.
      await central.control("/control/fault", { method: "POST", path: "^/auth/login$", delayMs: 1500, times: 1 });
      await box.getByLabel("Contraseña", { exact: true }).fill(PASSWORD);
      await box.getByRole("button", { name: "Entrar", exact: true }).click();
      await box.getByRole("button", { name: "Entrando…" }).first().waitFor();
      await page.mouse.click(5, 5);
      expect(await box.isVisible()).toBe(true);
      await page.getByRole("heading", { name: "Conecta tus asistentes" }).waitFor();
    });
  });

  describe("a company token", () => {
    it("signs a member in, asks for a first password, and enrols the machine into the named company", async () => {
      await kernel.fault({ method: "POST", path: "^/managed/enroll$", status: 200, body: { orgName: "Acme Robótica" }, times: 1 });
      await open();
      await page.getByRole("button", { name: "Entrar con mi cuenta" }).click();
      const box = modal("signin-modal");
      const token = box.getByPlaceholder("kelo_…");
      await token.fill("no-es-un-token");
      expect(await box.getByRole("button", { name: "Entrar con mi token" }).isDisabled()).toBe(true);
      await token.fill(`  ${companyToken}  `);
      await box.getByRole("button", { name: "Entrar con mi token" }).click();

      const fresh = box.getByLabel("Contraseña nueva");
      await fresh.waitFor();
      expect(await fresh.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(await fresh.getAttribute("type")).toBe("password");
      await fresh.fill("1234567");
      expect(await box.getByRole("button", { name: "Guardar" }).isDisabled()).toBe(true);
      expect(await violations(page)).toEqual([]);
      await fresh.fill("una-clave-nueva");
      await fresh.press("Enter");

      const enrol = modal("company-token-modal");
      await enrol.waitFor();
      expect(await toasts()).toEqual(["Hola Tomás — sesión de miembro activa"]);
      expect(await stored()).toMatchObject({ role: "member", email: "tomas@acme.io" });
      // The token typed for signing in is the one that enrols the machine.
      expect(await enrol.getByLabel("Token de tu empresa").inputValue()).toBe(companyToken);
      expect(await violations(page)).toEqual([]);
      await enrol.getByRole("button", { name: "Conectar" }).click();
      await enrol.getByTestId("enrolled").waitFor();
      expect(await enrol.getByTestId("enrolled").innerText()).toBe(
        "✓ Equipo conectado\nEste equipo ahora está gestionado por Acme Robótica. Todo quedó configurado.",
      );
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Entrar a Kelo Code");
      expect(await kernelSent("POST", "/managed/enroll")).toHaveLength(1);
      expect((await centralSent("/auth/token-login")).map((r) => r.body)).toEqual([{ token: "[redacted]" }]);
      expect((await centralSent("/auth/password")).map((r) => r.body)).toEqual([{ password: "[redacted]" }]);

      // Finishing hands back to the boot, which reads the setup status afresh.
      const reads = (await kernelSent("GET", "/setup/status")).length;
      await enrol.getByRole("button", { name: "Entrar a Kelo Code" }).click();
      await expect.poll(async () => (await kernelSent("GET", "/setup/status")).length).toBeGreaterThan(reads);
    });

    it("enrols from the welcome link, names 'your company' when the kernel gives no name, and keeps a refused token", async () => {
      await kernel.fault({ method: "POST", path: "^/managed/enroll$", status: 400, body: { title: "token_invalid", detail: "ese token ya se usó" }, times: 1 });
      await kernel.fault({ method: "POST", path: "^/managed/enroll$", status: 200, body: { orgName: "" }, times: 1 });
      await open();
      await page.getByRole("button", { name: "Tengo un token de mi empresa →" }).click();
      const enrol = modal("company-token-modal");
      const field = enrol.getByLabel("Token de tu empresa");
      expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
      await field.fill(`\t${companyToken} `);
      await field.press("Enter");
      await enrol.getByTestId("onboarding-error").waitFor();
      expect(await enrol.getByTestId("onboarding-error").innerText()).toBe("ese token ya se usó");
      expect(await field.inputValue()).toBe(`\t${companyToken} `);
      await enrol.getByRole("button", { name: "Conectar" }).click();
      await enrol.getByTestId("enrolled").waitFor();
      expect(await enrol.getByTestId("enrolled").innerText()).toContain("gestionado por tu empresa.");
      // The kernel was sent the token trimmed, both times (its log keeps only that one was sent).
      expect((await kernelSent("POST", "/managed/enroll")).length).toBe(2);
    });
  });

  describe("registering a company", () => {
    it("sends the payload as the service expects, keeps everything on a refusal, then goes on", async () => {
      await open();
      await page.getByRole("button", { name: "Registrar mi empresa →" }).click();
      const box = modal("register-modal");
      const field = (name: string) => box.getByRole(name.startsWith("¿") ? "spinbutton" : "textbox", { name, exact: true });
      const create = box.getByRole("button", { name: "Crear mi empresa" });
      expect(await field("Código de invitación (KELO-…)").evaluate((el) => el === document.activeElement)).toBe(true);
      await field("Código de invitación (KELO-…)").fill(" kelo-wrong99 ");
      await field("Nombre de la empresa").fill("  Nueva Era  ");
      await field("¿Cuántos empleados planeas tener en Kelo? (opcional)").fill("12");
      await field("Tu nombre").fill(" Ana Pérez ");
      await field("Tu email").fill(" Ana@NuevaEra.io ");
      const password = box.getByLabel("Contraseña (mínimo 8)");
      expect(await password.getAttribute("type")).toBe("password");
      await password.fill("1234567");
      expect(await create.isDisabled()).toBe(true);
      await password.fill("clave-de-ana");
      expect(await violations(page)).toEqual([]);
      await create.click();

      await box.getByTestId("onboarding-error").waitFor();
      expect(await box.getByTestId("onboarding-error").innerText()).toBe("código de invitación inválido o ya usado");
      const typed = async () =>
        Promise.all(
          ["Código de invitación (KELO-…)", "Nombre de la empresa", "¿Cuántos empleados planeas tener en Kelo? (opcional)", "Tu nombre", "Tu email"].map(
            (n) => field(n).inputValue(),
          ),
        );
      // An email field drops blanks around its value itself.
      expect(await typed()).toEqual([" kelo-wrong99 ", "  Nueva Era  ", "12", " Ana Pérez ", "Ana@NuevaEra.io"]);
      expect(await password.inputValue()).toBe("clave-de-ana");
      expect(await stored()).toBeNull();

      await field("Código de invitación (KELO-…)").fill(" kelo-invite42 ");
      await create.click();
      await page.getByRole("heading", { name: "Conecta tus asistentes" }).waitFor();
      expect(await toasts()).toEqual(["¡Bienvenido, Ana! Tu empresa quedó creada — este es tu panel"]);
      expect(await stored()).toMatchObject({ role: "org_owner", email: "ana@nuevaera.io", url: PAGE_CENTRAL_ORIGIN });
      const sent = (await centralSent("/auth/register")).map((r) => r.body);
      expect(sent).toEqual([
        { inviteCode: "[redacted]", company: { name: "Nueva Era", employeesPlanned: 12 }, admin: { name: "Ana Pérez", email: "Ana@NuevaEra.io", password: "[redacted]" } },
        { inviteCode: "[redacted]", company: { name: "Nueva Era", employeesPlanned: 12 }, admin: { name: "Ana Pérez", email: "Ana@NuevaEra.io", password: "[redacted]" } },
      ]);
    });

    it("leaves out the planned head count when the field is empty, and Cancel closes with nothing sent", async () => {
      await open();
      await page.getByRole("button", { name: "Registrar mi empresa →" }).click();
      const box = modal("register-modal");
      await box.getByRole("button", { name: "Cancelar" }).click();
      await box.waitFor({ state: "detached" });
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Registrar mi empresa →");
      expect(await centralSent("/auth/register")).toEqual([]);

      await page.getByRole("button", { name: "Registrar mi empresa →" }).click();
      await box.getByRole("textbox", { name: "Código de invitación (KELO-…)" }).fill("KELO-INVITE42");
      await box.getByRole("textbox", { name: "Nombre de la empresa" }).fill("Solo Yo");
      await box.getByRole("textbox", { name: "Tu nombre" }).fill("Bea");
      await box.getByRole("textbox", { name: "Tu email" }).fill("bea@solo.io");
      await box.getByLabel("Contraseña (mínimo 8)").fill("clave-de-bea");
      await box.getByRole("button", { name: "Crear mi empresa" }).click();
      await page.getByRole("heading", { name: "Conecta tus asistentes" }).waitFor();
      const [sent] = (await centralSent("/auth/register")).map((r) => r.body as { company: Record<string, unknown> });
      expect(sent.company).toEqual({ name: "Solo Yo" });
    });
  });
});

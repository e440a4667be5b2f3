// The main workspace in Chromium against the real reference kernel: the chat list, floating
// approval cards, deleting, pop-outs, the spend footer and the narrow-screen drawer.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { onboard, openApp, requests, rows, script, send, startChatKernel, type App, type AppOptions } from "./chat.helpers";
import { poll } from "./chat.poll";
import { launchChromium } from "./support/browser";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

describeNeeding("main workspace", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let app: App;
  let page: Page;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startChatKernel(site);
  });
  afterAll(async () => {
    await kernel?.dispose();
    await browser?.close();
    await site?.close();
  });
  beforeEach(async () => {
    await kernel.control("/control/reset");
    await onboard(kernel);
  });
  afterEach(async () => {
    await app?.close();
  });

  async function open(options: AppOptions = {}) {
    app = await openApp(browser, site, kernel, options);
    page = app.page;
    await page.getByTestId("workspace").waitFor();
    // The workspace hears only what happens once its event stream is up.
    await poll(streams).toBeGreaterThan(0);
  }

  const streams = async () => ((await (await fetch(`${kernel.base}/health`)).json()) as { subscribers: number }).subscribers;

  const api = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(kernel.base + path, {
      method,
      headers: { authorization: `Bearer ${kernel.token}`, "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await res.json()) as Record<string, unknown>;
  };
  const floating = () => page.getByTestId("floating-approval");
  const asking = (risk: string) => [
    { approval: { tool: "Bash", input: { command: risk }, risk: `Bash: ${risk}` } },
    { delta: "hecho", when: "allowed" },
    { delta: "no", when: "denied" },
    { completed: true },
  ];

  it("lists the first 40 titled sessions of this owner and follows their running state", async () => {
    const seeded = [];
    for (let i = 0; i < 45; i++) seeded.push({ session: { id: `s-${String(i).padStart(2, "0")}`, title: `Tarea ${i}`, createdAt: 1000 + i } });
    seeded.push({ session: { id: "untitled", title: "", createdAt: 5000 } });
    seeded.push({ session: { id: "ajena", title: "De otra persona", owner: "otra@empresa.com", createdAt: 6000 } });
    await kernel.control("/control/seed", { sessions: seeded });
    await open();
    const titles = page.locator(".side-row-title");
    // Newest first, as the kernel orders them; the untitled one never, the other owner's not here.
    await poll(() => titles.count()).toBe(39);
    expect(await titles.first().innerText()).toBe("Tarea 44");
    expect(await page.locator('.side-row[data-session="ajena"]').count()).toBe(0);
    expect(await page.locator('.side-row[data-session="untitled"]').count()).toBe(0);

    await page.locator('.side-row[data-session="s-44"]').click();
    await script(kernel, [{ sleepMs: 1500 }, { completed: true }], "s-44");
    await send(page, "trabaja");
    const dot = page.locator('.side-row[data-session="s-44"] [data-testid="running-dot"]');
    await poll(() => dot.count()).toBe(1);
    await poll(() => dot.count()).toBe(0);
  });

  it("shows the selected chat's approval as a floating card once another view is on screen", async () => {
    await open();
    await script(kernel, asking("make install"));
    await send(page, "instala");
    await page.locator(".tl-approval").getByRole("button", { name: "Aprobar" }).waitFor();
    // The chat shows it itself.
    expect(await floating().count()).toBe(0);

    await page.getByRole("button", { name: "Ajustes" }).click();
    await poll(() => floating().count()).toBe(1);
    expect(await floating().locator(".floating-approval-risk").innerText()).toBe("Bash: make install");
    await floating().getByRole("button", { name: "Aprobar" }).click();
    await poll(() => floating().count()).toBe(0);
    const decided = await requests(kernel, (r) => r.path.startsWith("/approvals/"));
    expect(decided.map((r) => r.body)).toEqual([{ decision: "allow", decidedBy: "app" }]);

    await page.locator(".side-row").first().click();
    await poll(() => page.locator(".tl-approval").innerText()).toContain("✓ Aprobada");
    await poll(() => rows(page)).toContain("Kelo Claude hecho");
  });

  it("shows another session's approval over the chat, and keeps the card when the decision fails", async () => {
    await open();
    const other = (await api("POST", "/sessions", { routeText: "x", cwd: "/tmp", title: "En segundo plano", owner: "local" })) as { id: string };
    await script(kernel, asking("rm -rf /tmp/cache"), other.id);
    await api("POST", `/sessions/${other.id}/turns`, { text: "limpia", origin: "api" });
    await poll(() => floating().count()).toBe(1);
    expect(await floating().getAttribute("data-session")).toBe(other.id);

    await kernel.fault({ method: "POST", path: "^/approvals/", status: 500, body: { title: "error", detail: "se cayó algo" }, times: 1 });
    await floating().getByRole("button", { name: "Rechazar" }).click();
    await poll(() => page.getByTestId("toast").allInnerTexts()).toEqual(["se cayó algo"]);
    expect(await floating().count()).toBe(1);
    await floating().getByRole("button", { name: "Rechazar" }).click();
    await poll(() => floating().count()).toBe(0);
    // Opening that chat shows the decision the card sent.
    await page.locator(`.side-row[data-session="${other.id}"]`).click();
    await poll(() => page.locator(".tl-approval").innerText()).toContain("✕ Rechazada");
  });

  it("deletes a chat only after confirmation, and keeps it when the kernel refuses", async () => {
    await kernel.control("/control/seed", { sessions: [{ session: { id: "borrar-1", title: "Para borrar" }, history: [{ user: "a", assistant: "b" }] }] });
    await open();
    const row = page.locator('.side-row[data-session="borrar-1"]');
    await row.click();
    await poll(() => rows(page)).toEqual(["Tú a", "Kelo Claude b"]);
    const dialogs: string[] = [];
    let answer = false;
    page.on("dialog", (d) => {
      dialogs.push(d.message());
      void (answer ? d.accept() : d.dismiss());
    });

    await row.hover();
    await row.getByTitle("Borrar chat").click();
    await poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe("¿Borrar este chat? Se elimina también su historial.");
    expect(await requests(kernel, (r) => r.method === "DELETE")).toEqual([]);

    answer = true;
    await kernel.fault({ method: "DELETE", path: "^/sessions/", status: 500, body: { title: "error", detail: "disco lleno" }, times: 1 });
    await row.getByTitle("Borrar chat").click();
    await poll(() => page.getByTestId("toast").allInnerTexts()).toEqual(["disco lleno"]);
    expect(await row.count()).toBe(1);
    expect(await page.getByTestId("chat-title").innerText()).toBe("Para borrar");

    await row.getByTitle("Borrar chat").click();
    await poll(() => row.count()).toBe(0);
    expect(await page.getByTestId("chat-title").innerText()).toBe("Nueva tarea");
    const deletes = await requests(kernel, (r) => r.method === "DELETE");
    expect(deletes.map((r) => [r.path, r.query])).toEqual([
      ["/sessions/borrar-1", { purge: "1" }],
      ["/sessions/borrar-1", { purge: "1" }],
    ]);
  });

  it("opens a chat in its own window through the host, without selecting the row", async () => {
    await kernel.control("/control/seed", { sessions: [{ session: { id: "a b/c", title: "Con espacios" } }] });
    await open({ host: (name) => (name === "shell:window.focus" ? false : name === "shell:window.create" ? { created: true } : undefined) });
    const row = page.locator('.side-row[data-session="a b/c"]');
    await row.hover();
    await row.getByTitle("Abrir en ventana aparte").click();
    await poll(() => app.host!.names().filter((n) => n.startsWith("shell:window"))).toEqual(["shell:window.focus", "shell:window.create"]);
    expect(app.host!.calls.find((c) => c.name === "shell:window.create")!.args).toEqual({
      label: "chat-abc",
      url: "index.html?chat=a%20b%2Fc",
      title: "Con espacios",
      width: 920,
      height: 720,
    });
    expect(await row.getAttribute("class")).not.toContain("side-row-on");
  });

  it("shows the role line, the navigation for this machine and the spend against the budget", async () => {
    await kernel.control("/control/seed", {
      setup: { os: "darwin", budget: { dailyUsd: 0.1, sessionUsd: 1 } },
      accounts: [
        { engine: "claude", kind: "api_key", status: "active" },
        { engine: "codex", kind: "subscription", status: "error" },
      ],
    });
    await open();
    const version = (await api("GET", "/setup/status")).version as string;
    await poll(() => page.getByTestId("role-line").innerText()).toBe(`1 asistente · app 0.15.0 · kernel ${version}`);
    expect(await page.getByTestId("role-line").getAttribute("title")).toBe(`app 0.15.0 · kernel ${version}`);
    expect(await page.getByRole("button", { name: "Mi equipo" }).count()).toBe(1);

    await script(kernel, [{ delta: "caro" }, { completed: { costUsd: 0.09 } }]);
    await send(page, "gasta");
    await poll(() => page.getByTestId("spend").innerText()).toBe("$0.09");
    await poll(() => page.getByTestId("gauge").getAttribute("class")).toBe("gauge gauge-hot");
    expect(await page.getByTestId("gauge").getAttribute("data-percent")).toBe("90");
  });

  it("hides spending for subscription-only accounts and 'Mi equipo' on Linux", async () => {
    await kernel.control("/control/seed", { accounts: [{ engine: "claude", kind: "subscription", status: "active" }] });
    await open({ lang: "en" });
    await poll(() => page.getByTestId("spend-footer").innerText()).toBe("Subscription plan\n✓");
    expect(await page.getByRole("button", { name: "My computer" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Settings" }).count()).toBe(1);
    await page.getByRole("button", { name: "+ New chat" }).waitFor();
  });

  it("turns the side panel into a drawer on a narrow screen", async () => {
    await open({ viewport: { width: 600, height: 800 } });
    const side = page.locator("nav.side");
    const onScreen = async () => {
      const box = await side.boundingBox();
      return !!box && box.x + box.width > 1;
    };
    await poll(onScreen).toBe(false);
    const menu = page.locator(".chat-top").getByTitle("Abrir menú");
    await menu.click();
    await poll(onScreen).toBe(true);
    expect((await side.boundingBox())!.width).toBeCloseTo(300, 1);
    await page.keyboard.press("Escape");
    await poll(onScreen).toBe(false);

    await menu.click();
    await poll(onScreen).toBe(true);
    await page.mouse.click(590, 400); // the backdrop
    await poll(onScreen).toBe(false);

    await menu.click();
    await page.getByRole("button", { name: "Ajustes" }).click();
    await poll(onScreen).toBe(false);
    expect(await page.locator(".ws-narrow-title").innerText()).toBe("Ajustes");
    await page.locator(".ws-narrow-top").getByTitle("Abrir menú").click();
    await poll(onScreen).toBe(true);
    await page.getByRole("button", { name: "+ Nuevo chat" }).click();
    await poll(onScreen).toBe(false);
    await page.locator(".composer-input").waitFor();
  });
});

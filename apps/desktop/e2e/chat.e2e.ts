// The task chat in Chromium against the real reference kernel: the conversation itself — sending,
// streaming, reconnecting, queueing, stopping, steering, tools, approvals and old sessions.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { emit, onboard, openApp, requests, rows, script, send, sessionsOf, startChatKernel, type App } from "./chat.helpers";
import { poll } from "./chat.poll";
import { launchChromium } from "./support/browser";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

describeNeeding("task chat", firstMissing(chromiumMissing(), kernelMissing()), () => {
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

  async function open(path?: string) {
    app = await openApp(browser, site, kernel, { path });
    page = app.page;
    await page.getByTestId("workspace").or(page.getByTestId("popout-chat")).waitFor();
  }

  const api = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(kernel.base + path, {
      method,
      headers: { authorization: `Bearer ${kernel.token}`, "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return (await res.json()) as Record<string, unknown>;
  };
  const idOf = async (title: string) => (await sessionsOf(kernel)).find((s) => s.title === title)!.id;
  const status = () => page.getByTestId("chat-status").innerText();
  const stopButton = () => page.getByRole("button", { name: "Detener" });

  it("runs the first message end to end with the exact requests, then refreshes the spend", async () => {
    await open();
    const setup = await api("GET", "/setup/status");
    const workspaces = (setup.policy as { workspaces: string[] }).workspaces;
    await script(kernel, [
      { delta: "Hola, " },
      { sleepMs: 200 },
      { delta: "**mundo**" },
      { completed: { costUsd: 0.5, tokens: { in: 1500, out: 20 } } },
    ]);
    const before = (await requests(kernel)).length;
    await send(page, "  Hola kernel  ");

    await poll(() => rows(page)).toEqual([
      "Tú Hola kernel",
      "Hilo nuevo del motor — sigo sin el contexto anterior.",
      "Kelo Claude Hola, mundo",
    ]);
    await poll(status).toBe("lista · ↑1.5k ↓20 tokens · $0.50");
    expect(await page.locator(".tl-md b").innerText()).toBe("mundo");
    await poll(() => page.getByTestId("spend").innerText()).toBe("$0.50");

    const id = await idOf("Hola kernel");
    const chat = (await requests(kernel)).slice(before).filter((r) => !(r.method === "GET" && (r.path === "/usage" || r.path === "/sessions")));
    expect(chat).toEqual([
      expect.objectContaining({
        method: "POST",
        path: "/sessions",
        body: { routeText: "Hola kernel", cwd: workspaces[0] ?? "~", title: "Hola kernel", owner: "local" },
      }),
      // The page's one event stream is already open; the new session's history comes from its export.
      expect.objectContaining({ method: "GET", path: `/sessions/${id}/export` }),
      expect.objectContaining({ method: "POST", path: `/sessions/${id}/turns`, body: { text: "Hola kernel", origin: "api" } }),
    ]);
    // The turn's end re-read today's spend; the new session is first in the list and selected.
    const after = await requests(kernel);
    const turnAt = after.findIndex((r) => r.path === `/sessions/${id}/turns`);
    expect(after.slice(turnAt).some((r) => r.path === "/usage")).toBe(true);
    expect(await page.locator(".side-row-on .side-row-title").innerText()).toBe("Hola kernel");
    expect(await page.getByTestId("chat-title").innerText()).toBe("Hola kernel");
  });

  it("keeps streaming after the event stream drops mid-answer, without repeating text", async () => {
    await open();
    await script(kernel, [{ delta: "uno " }, { sleepMs: 1500 }, { delta: "dos " }, { delta: "tres" }, { completed: true }]);
    await send(page, "cuenta");
    await poll(() => rows(page)).toContain("Kelo Claude uno");
    expect(await kernel.control("/control/streams/drop")).toMatchObject({ dropped: expect.any(Number) });
    await poll(() => rows(page)).toEqual([
      "Tú cuenta",
      "Hilo nuevo del motor — sigo sin el contexto anterior.",
      "Kelo Claude uno dos tres",
    ]);
    await poll(status).toMatch(/^lista/);
  });

  it("catches what a new session emits before its history has arrived, and shows it once", async () => {
    await open();
    // The history answers late; the whole turn is over by then.
    await kernel.fault({ method: "GET", path: "/export$", delayMs: 1500, times: 1 });
    await script(kernel, [{ delta: "rápido" }, { completed: true }]);
    await send(page, "sin esperar");
    await poll(() => rows(page)).toEqual(["Tú sin esperar", "Hilo nuevo del motor — sigo sin el contexto anterior.", "Kelo Claude rápido"]);
    await poll(status).toMatch(/^lista/);
  });

  it("shows a turn queued behind another session, and stop marks it as never run", async () => {
    await kernel.control("/control/seed", { config: { maxConcurrentSessions: 1 } });
    try {
      const busy = (await api("POST", "/sessions", { routeText: "x", cwd: "/tmp", title: "ocupada", owner: "local" })) as { id: string };
      await script(kernel, [{ sleepMs: 60_000 }], busy.id);
      await api("POST", `/sessions/${busy.id}/turns`, { text: "larga", origin: "api" });
      await open();
      await script(kernel, [{ delta: "nunca" }, { completed: true }]);
      await send(page, "espera tu turno");
      await poll(() => page.locator(".tl-user .tl-badge").allInnerTexts()).toEqual(["En cola"]);
      await stopButton().click();
      await poll(() => page.locator(".tl-user .tl-badge").allInnerTexts()).toEqual(["No enviado"]);
      await poll(() => stopButton().count()).toBe(0);
      expect(await rows(page)).not.toContain("Kelo Claude nunca");
      await api("POST", `/sessions/${busy.id}/interrupt`);
    } finally {
      await kernel.control("/control/seed", { config: { maxConcurrentSessions: 4 } });
    }
  });

  it("steers a running turn, and after a refused steer the next message starts a turn", async () => {
    await open();
    await script(kernel, [{ delta: "trabajando " }, { sleepMs: 2500 }, { delta: "fin" }, { completed: true }]);
    await send(page, "primero");
    await poll(() => rows(page)).toContain("Kelo Claude trabajando");
    await send(page, "y esto también");
    await poll(() => page.locator(".tl-user .tl-badge").allInnerTexts()).toEqual(["Al agente"]);
    const id = await idOf("primero");
    expect((await requests(kernel)).filter((r) => r.path === `/sessions/${id}/steer`).map((r) => r.body)).toEqual([
      { text: "y esto también", origin: "api" },
    ]);
    await poll(status).toMatch(/^lista/);

    // The kernel refuses a steer: the chat stops believing a turn runs.
    await script(kernel, [{ sleepMs: 2000 }, { completed: true }]);
    await send(page, "segundo");
    await poll(() => stopButton().count()).toBe(1);
    await kernel.fault({ method: "POST", path: "/steer$", status: 409, body: { title: "no_running_turn", detail: "ningún turno en curso" }, times: 1 });
    await send(page, "tercero");
    await poll(() => rows(page)).toContain("Kelo Claude ningún turno en curso");
    await poll(() => stopButton().count()).toBe(0);
    await poll(status).toMatch(/^lista/);
    await script(kernel, [{ delta: "de nuevo" }, { completed: true }]);
    await send(page, "cuarto");
    await poll(() => rows(page)).toContain("Kelo Claude de nuevo");
    expect((await requests(kernel)).filter((r) => r.path === `/sessions/${id}/turns`).map((r) => (r.body as { text: string }).text)).toEqual([
      "primero",
      "segundo",
      "cuarto",
    ]);
  });

  it("closes parallel tool calls by their call ids and marks a failed one", async () => {
    await open();
    await script(kernel, [{ sleepMs: 60_000 }]);
    await send(page, "herramientas");
    await poll(() => stopButton().count()).toBe(1);
    const id = await idOf("herramientas");
    await emit(kernel, "tool.started", id, { tool: "Read", input: { file_path: "a" }, callId: "c1" });
    await emit(kernel, "tool.started", id, { tool: "Read", input: null, callId: "c2" });
    await emit(kernel, "tool.completed", id, { tool: "Read", ok: false, summary: "permiso denegado", callId: "c2" });
    const tools = page.locator(".tl-tool");
    await poll(() => tools.count()).toBe(2);
    await poll(() => tools.nth(1).locator("[data-mark]").getAttribute("data-mark")).toBe("fail");
    expect(await tools.nth(0).getAttribute("data-running")).toBe("");
    await emit(kernel, "tool.completed", id, { tool: "Read", ok: true, callId: "c1" });
    await poll(() => tools.nth(0).locator("[data-mark]").getAttribute("data-mark")).toBe("ok");
    expect(await tools.nth(0).locator(".tl-chevron").count()).toBe(0);

    await tools.nth(1).getByTitle("Ver resultado").click();
    expect(await tools.nth(1).locator(".tl-tool-summary").innerText()).toBe("permiso denegado");
    await tools.nth(1).getByTitle("Ocultar resultado").click();
    expect(await tools.nth(1).locator(".tl-tool-summary").count()).toBe(0);
    await stopButton().click();
    await poll(() => stopButton().count()).toBe(0);
  });

  describe("approvals", () => {
    const asking = (risk: string) => [
      { approval: { tool: "Bash", input: { command: risk }, risk: `Bash: ${risk}` } },
      { delta: "hecho", when: "allowed" },
      { delta: "no lo hice", when: "denied" },
      { completed: true },
    ];
    const card = () => page.locator(".tl-approval").last();

    it("sends each decision, disables the buttons while it travels, and shows the outcome", async () => {
      await open();
      await script(kernel, asking("rm -rf build"));
      await send(page, "borra build");
      await card().getByText("Kelo quiere ejecutar una acción").waitFor();
      expect(await card().locator(".tl-approval-risk").innerText()).toBe("Bash: rm -rf build");

      await kernel.fault({ method: "POST", path: "^/approvals/", delayMs: 1200, times: 1 });
      await card().getByRole("button", { name: "Aprobar" }).click();
      await poll(() => card().getByRole("button", { name: "Rechazar" }).isDisabled()).toBe(true);
      await poll(() => card().innerText()).toContain("✓ Aprobada");
      await poll(() => rows(page)).toContain("Kelo Claude hecho");
      expect(await card().getAttribute("title")).toBe("Ver detalle");
      const decided = (await requests(kernel)).filter((r) => r.path.startsWith("/approvals/"));
      expect(decided.map((r) => r.body)).toEqual([{ decision: "allow", decidedBy: "app" }]);

      await script(kernel, asking("git push"));
      await send(page, "empuja");
      await poll(() => page.locator(".tl-approval").count()).toBe(2);
      await card().getByRole("button", { name: "Siempre en esta tarea" }).click();
      await poll(() => card().innerText()).toContain("✓ Aprobada (siempre en esta tarea)");

      // Always-allowed shell commands are not asked again in this session: ask about a write.
      await script(kernel, [
        { approval: { tool: "Write", input: { file_path: "/etc/hosts" }, risk: "Write: /etc/hosts" } },
        { delta: "escrito", when: "allowed" },
        { delta: "no lo hice", when: "denied" },
        { completed: true },
      ]);
      await send(page, "apaga");
      await poll(() => page.locator(".tl-approval").count()).toBe(3);
      await card().getByRole("button", { name: "Rechazar" }).click();
      await poll(() => card().innerText()).toContain("✕ Rechazada");
      await poll(() => rows(page)).toContain("Kelo Claude no lo hice");
      // A collapsed card opens to its detail and closes again.
      await card().click();
      await card().getByTitle("Ocultar detalle").waitFor();
      expect(await card().locator(".tl-approval-risk").innerText()).toBe("Write: /etc/hosts");
    });

    it("keeps the card when a decision fails, and words the failure by who refused", async () => {
      await open();
      await script(kernel, asking("make"));
      await send(page, "compila");
      await card().getByRole("button", { name: "Aprobar" }).waitFor();

      await kernel.fault({ method: "POST", path: "^/approvals/", status: 404, body: { title: "approval_not_found", detail: "no existe" }, times: 1 });
      await card().getByRole("button", { name: "Aprobar" }).click();
      await poll(() => page.getByTestId("toast").allInnerTexts()).toEqual(["Esa aprobación ya expiró"]);
      expect(await page.getByTestId("toast").getAttribute("class")).toContain("toast-err");

      await kernel.fault({ method: "POST", path: "^/approvals/", status: 503, body: { title: "busy", detail: "el kernel está ocupado" }, times: 1 });
      await card().getByRole("button", { name: "Rechazar" }).click();
      await poll(() => page.getByTestId("toast").allInnerTexts()).toContain("el kernel está ocupado");
      expect(await card().getByRole("button", { name: "Aprobar" }).isEnabled()).toBe(true);

      await card().getByRole("button", { name: "Aprobar" }).click();
      await poll(() => rows(page)).toContain("Kelo Claude hecho");
    });
  });

  it("opens a long thread at its end and brings earlier rows in as the reader scrolls up", async () => {
    const history = Array.from({ length: 60 }, (_, i) => ({ user: `pregunta ${i}`, assistant: `respuesta ${i}` }));
    await kernel.control("/control/seed", { sessions: [{ session: { id: "largo-1", title: "Hilo largo" }, history }] });
    await open();
    // Rows far off screen are not rendered, so read their text rather than what is painted.
    const texts = () => page.locator(".timeline .tl-row").evaluateAll((els) => els.map((e) => (e.textContent ?? "").trim()));
    await page.locator('.side-row[data-session="largo-1"]').click();
    await poll(async () => (await texts()).at(-1)).toBe("Kelo Clauderespuesta 59");
    expect((await texts()).length).toBeLessThan(120);
    // Scrolling to the top keeps adding earlier rows until the first question is there.
    for (let i = 0; i < 20 && (await texts()).length < 120; i++) {
      const before = (await texts()).length;
      await page.getByTestId("timeline").evaluate((el) => (el.scrollTop = 0));
      await poll(async () => (await texts()).length).toBeGreaterThan(before);
    }
    const all = await texts();
    expect(all).toHaveLength(120);
    expect(all.slice(0, 2)).toEqual(["Tú pregunta 0", "Kelo Clauderespuesta 0"]);
    // What the reader was looking at did not jump away when rows were added above it.
    expect(await page.getByTestId("timeline").evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });

  it("shows a history that fails to load with the kernel's message, and loads it on retry", async () => {
    await kernel.control("/control/seed", {
      sessions: [{ session: { id: "roto-1", title: "Hilo roto" }, history: [{ user: "¿sigues?", assistant: "aquí estoy" }] }],
    });
    await open();
    // The kernel refuses the history twice: the first load and the first retry.
    await kernel.fault({
      method: "GET",
      path: "^/sessions/roto-1/export$",
      status: 503,
      body: { title: "unavailable", detail: "el almacén no responde" },
      times: 2,
    });
    const exports = async () => (await requests(kernel, (r) => r.path === "/sessions/roto-1/export")).length;
    const failure = page.getByTestId("history-error");
    const retry = failure.getByRole("button", { name: "Reintentar" });

    await page.locator('.side-row[data-session="roto-1"]').click();
    await poll(() => failure.innerText()).toContain("el almacén no responde");
    expect(await page.locator(".tl-empty").count()).toBe(0);
    await retry.click();
    await poll(exports).toBe(2);
    await poll(() => failure.innerText()).toContain("el almacén no responde");

    // The fault is used up: the next retry brings the whole history, and the error goes.
    await retry.click();
    await poll(() => rows(page)).toEqual(["Tú ¿sigues?", "Kelo Claude aquí estoy"]);
    expect(await failure.count()).toBe(0);
    expect(await exports()).toBe(3);
  });

  it("rebuilds an old session from its events and puts the restart notice after the history", async () => {
    await kernel.control("/control/seed", {
      sessions: [
        {
          session: { id: "viejo-1", title: "Viejo hilo", live: false },
          history: [
            { user: "¿hola?", assistant: "hola, ¿qué necesitas?", costUsd: 0.25 },
            { user: "nada", assistant: "vale" },
          ],
        },
      ],
    });
    await open();
    await page.locator('.side-row[data-session="viejo-1"]').click();
    const notice = "El motor de este hilo se reinició — el texto se conservó, pero el modelo perdió el contexto. Tu próximo mensaje sigue en un hilo nuevo.";
    await poll(() => rows(page)).toEqual(["Tú ¿hola?", "Kelo Claude hola, ¿qué necesitas?", "Tú nada", "Kelo Claude vale", notice]);
    await poll(status).toMatch(/^lista · ↑3\.6k ↓\d+ tokens · \$0\.25$/);

    await script(kernel, [{ delta: "sigo aquí" }, { completed: true }]);
    const before = (await requests(kernel)).length;
    await send(page, "sigue");
    await poll(() => rows(page)).toContain("Kelo Claude sigo aquí");
    const sent = (await requests(kernel)).slice(before).filter((r) => r.method === "POST");
    const fresh = (await sessionsOf(kernel)).find((s) => s.title === "Viejo hilo" && s.id !== "viejo-1")!;
    // The old session's model is the choice, so the new session keeps it.
    const { model } = (await api("GET", "/sessions/viejo-1")) as { model: string };
    expect(sent.map((r) => [r.path, r.body])).toEqual([
      ["/sessions/viejo-1/turns", { text: "sigue", origin: "api" }],
      ["/sessions", { routeText: "sigue", cwd: expect.any(String), title: "Viejo hilo", model, owner: "local" }],
      [`/sessions/${fresh.id}/turns`, { text: "sigue", origin: "api" }],
    ]);
    expect((await rows(page)).slice(4)).toEqual([
      notice,
      "Tú sigue",
      "Hilo nuevo del motor — sigo sin el contexto anterior.",
      "Kelo Claude sigo aquí",
    ]);
    // The new session heads the list and is the one selected.
    expect(await page.locator(".side-row").first().getAttribute("data-session")).toBe(fresh.id);
    expect(await page.locator(".side-row-on").getAttribute("data-session")).toBe(fresh.id);
  });
});

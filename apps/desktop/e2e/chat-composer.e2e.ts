// The chat's composer and what it sends, in Chromium against the real reference kernel: model and
// effort, attachments from every source, the export download, a pop-out's file picker, and
// hostile Markdown through the real timeline.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { onboard, openApp, requests, rows, script, send, sessionsOf, startChatKernel, type App, type AppOptions } from "./chat.helpers";
import { poll } from "./chat.poll";
import { launchChromium } from "./support/browser";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

describeNeeding("chat composer", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let app: App;
  let page: Page;
  let files: string;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startChatKernel(site);
    files = mkdtempSync(join(tmpdir(), "k27-e2e-files-"));
  });
  afterAll(async () => {
    await kernel?.dispose();
    await browser?.close();
    await site?.close();
    if (files) rmSync(files, { recursive: true, force: true });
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
    await page.getByTestId("workspace").or(page.getByTestId("popout-chat")).waitFor();
  }

  const api = async (method: string, path: string) => {
    const res = await fetch(kernel.base + path, { method, headers: { authorization: `Bearer ${kernel.token}` } });
    return (await res.json()) as Record<string, unknown>;
  };
  const status = () => page.getByTestId("chat-status").innerText();
  const chip = () => page.locator(".composer-route-chip");
  const list = () => page.getByRole("listbox", { name: "Modelos" });
  const slider = () => page.getByRole("slider", { name: "Nivel de esfuerzo" });
  const created = async () =>
    (await requests(kernel, (r) => r.method === "POST" && r.path === "/sessions")).map((r) => r.body as Record<string, unknown>);

  it("puts the chosen model and effort into new sessions, and a changed choice into a new one", async () => {
    await open();
    await chip().click();
    await poll(() => list().evaluate((el) => el === document.activeElement)).toBe(true);
    await list().press("ArrowDown");
    expect(await chip().innerText()).toBe("Claude Opus 4.1");
    await list().press("End");
    expect(await chip().innerText()).toBe("GPT-5 mini");
    expect(await slider().count()).toBe(0); // that model has no efforts
    await list().press("ArrowUp");
    expect(await chip().innerText()).toBe("GPT-5");
    await slider().focus();
    await slider().press("ArrowRight");
    await slider().press("ArrowRight");
    expect(await page.locator(".effort-value").innerText()).toBe("esfuerzo medio");
    expect(await page.getByTestId("effort-dot").count()).toBe(1);
    await page.keyboard.press("Escape");
    await poll(() => list().count()).toBe(0);

    await script(kernel, [{ sleepMs: 800 }, { delta: "ok" }, { completed: true }]);
    await send(page, "hola modelo");
    await poll(status).toBe("trabajando con GPT-5 (esfuerzo medio)…");
    expect(await page.getByTestId("engine-pill").innerText()).toBe("Codex · GPT-5 · esfuerzo medio");
    await poll(status).toMatch(/^lista/);
    expect((await created()).at(-1)).toMatchObject({ model: "gpt-5", effort: "medium", title: "hola modelo" });

    // Only the effort changes: a hint, and the next message goes to a new session of the same title.
    await chip().click();
    await slider().press("ArrowLeft");
    await page.mouse.click(5, 5); // a press outside closes the popover
    await poll(() => list().count()).toBe(0);
    await page.getByText("Próximo turno: contexto nuevo del motor. El hilo de la conversación se conserva.").waitFor();
    await script(kernel, [{ delta: "ok" }, { completed: true }]);
    await send(page, "otra vez");
    await poll(async () => (await created()).length).toBe(2);
    expect((await created()).at(-1)).toMatchObject({ model: "gpt-5", effort: "low", title: "hola modelo" });
    await poll(() => page.locator(".composer-hint").count()).toBe(0);

    // Only the model changes: no hint, still a new session.
    await chip().click();
    await page.getByRole("option", { name: "GPT-5 Codex" }).click();
    await page.keyboard.press("Escape");
    expect(await page.locator(".composer-hint").count()).toBe(0);
    await script(kernel, [{ delta: "ok" }, { completed: true }]);
    await send(page, "y otra");
    await poll(async () => (await created()).length).toBe(3);
    expect((await created()).at(-1)).toMatchObject({ model: "gpt-5-codex", effort: "low" });
  });

  it("falls back to Auto when the session's model left the catalogue, and then starts a new session", async () => {
    await kernel.control("/control/seed", { sessions: [{ session: { id: "retirado-1", title: "Modelo retirado", model: "claude-opus-4-1" } }] });
    const models = (await api("GET", "/models")).models as { id: string }[];
    await kernel.control("/control/seed", { models: models.filter((m) => m.id !== "claude-opus-4-1") });
    await open();
    await page.locator('.side-row[data-session="retirado-1"]').click();
    await poll(() => page.getByTestId("toast").allInnerTexts()).toEqual(["El modelo elegido ya no está disponible — pasé a Auto"]);
    expect(await chip().innerText()).toBe("Auto");
    await script(kernel, [{ delta: "ok" }, { completed: true }]);
    await send(page, "sigue");
    await poll(async () => (await created()).length).toBe(1);
    expect((await created())[0]).toMatchObject({ title: "Modelo retirado" });
    expect((await created())[0].model).toBeUndefined();
  });

  it("attaches files from the native picker, the file input and native drops, and sends the ready ones", async () => {
    const pdf = join(files, "informe.pdf");
    const png = join(files, "foto.png");
    writeFileSync(pdf, "%PDF-1.4 " + "x".repeat(1400));
    writeFileSync(png, Buffer.alloc(300, 1));
    await open({ host: (name) => (name === "shell:dialog.open" ? [pdf] : undefined) });

    await page.getByTitle("Adjuntar archivos").click();
    const chips = page.getByTestId("attach-chip");
    await poll(() => chips.allTextContents()).toEqual(["informe.pdf1KB✕"]);
    expect(app.host!.calls.find((c) => c.name === "shell:dialog.open")!.args).toEqual({
      directory: false,
      multiple: true,
      title: "Adjunta archivos",
    });

    await page.getByTestId("file-input").setInputFiles({ name: "notas.txt", mimeType: "text/plain", buffer: Buffer.alloc(2_500_000, 97) });
    await poll(() => chips.count()).toBe(2);
    await poll(() => chips.nth(1).textContent()).toBe("notas.txt2.5MB✕");

    await app.host!.emit("drop", { type: "over", paths: [] });
    await page.getByTestId("drop-overlay").waitFor();
    expect(await page.getByTestId("drop-overlay").innerText()).toBe("📎 Suéltalos aquí — se los paso a Kelo");
    await app.host!.emit("drop", { type: "drop", paths: [png, join(files, "no-existe.txt")] });
    await poll(() => page.getByTestId("drop-overlay").count()).toBe(0);
    await poll(() => chips.count()).toBe(4);
    await poll(() => page.locator(".attach-chip-err").count()).toBe(1);
    expect(await page.locator(".attach-chip-err").innerText()).toContain("no-existe.txt");
    expect(await page.locator(".attach-chip-err").getAttribute("title")).not.toBe("");

    // A send while an upload is on its way waits, and keeps the text.
    await kernel.fault({ method: "POST", path: "^/attachments$", delayMs: 1500, times: 1 });
    await page.getByTestId("file-input").setInputFiles({ name: "tarde.txt", mimeType: "text/plain", buffer: Buffer.from("tarde") });
    await send(page, "con adjuntos");
    await poll(() => page.getByTestId("toast").allInnerTexts()).toContain("Espera un segundo — aún estoy subiendo un adjunto");
    expect(await page.locator(".composer-input").inputValue()).toBe("con adjuntos");
    await poll(() => page.locator(".attach-chip .spinner").count()).toBe(0);

    await script(kernel, [{ delta: "recibido" }, { completed: true }]);
    await page.locator(".composer-input").fill("");
    await page.locator(".composer-input").press("Enter");
    await poll(() => rows(page)).toContain("Kelo Claude recibido");
    const turn = (await requests(kernel, (r) => r.method === "POST" && /\/turns$/.test(r.path)))[0].body as {
      text: string;
      attachments: { path: string; name: string; mime?: string; size?: number }[];
    };
    expect(turn.text).toBe("Trabaja con estos archivos.");
    expect(turn.attachments.map((a) => [a.name, a.size, a.mime])).toEqual([
      ["informe.pdf", 1409, "application/pdf"],
      ["notas.txt", 2_500_000, "text/plain"],
      ["foto.png", 300, expect.any(String)],
      ["tarde.txt", 5, "text/plain"],
    ]);
    expect(turn.attachments.every((a) => a.path.startsWith("/"))).toBe(true);
    expect(await page.locator(".tl-user .tl-file").allInnerTexts()).toEqual(["informe.pdf", "notas.txt", "foto.png", "tarde.txt"]);
    expect(await chips.count()).toBe(0);
  });

  it("exports the session as an indented JSON download named after the session and the date", async () => {
    await open();
    await script(kernel, [{ delta: "para exportar" }, { completed: { costUsd: 0.1 } }]);
    await send(page, "exporta esto");
    await poll(status).toMatch(/^lista/);
    const id = (await sessionsOf(kernel)).find((s) => s.title === "exporta esto")!.id;
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Exportar sesión" }).click()]);
    const today = new Date().toISOString().slice(0, 10);
    expect(download.suggestedFilename()).toBe(`kelo-sesion-${id.slice(0, 8)}-${today}.json`);
    const text = readFileSync((await download.path())!, "utf8");
    const saved = JSON.parse(text) as Record<string, unknown>;
    expect(text).toBe(JSON.stringify(saved, null, 2));
    const fresh = await api("GET", `/sessions/${id}/export`);
    expect({ ...saved, exportedAt: 0 }).toEqual({ ...fresh, exportedAt: 0 });
    expect((saved.events as { type: string }[]).map((e) => e.type)).toContain("message.delta");

    await kernel.fault({ method: "GET", path: "/export$", status: 500, body: { title: "error", detail: "no pude exportar" }, times: 1 });
    await page.getByRole("button", { name: "Exportar sesión" }).click();
    await poll(() => page.getByTestId("toast").allInnerTexts()).toEqual(["no pude exportar"]);
  });

  it("uses the page's own file picker in a pop-out window, where the shell refuses the native one", async () => {
    await kernel.control("/control/seed", { sessions: [{ session: { id: "pop-1", title: "Ventana" }, history: [{ user: "hola", assistant: "hola desde antes" }] }] });
    await open({
      path: "/index.html?chat=pop-1",
      label: "chat-pop-1",
      host: (name) => {
        throw `${name} not allowed on window chat-pop-1`;
      },
    });
    await poll(() => rows(page)).toEqual(["Tú hola", "Kelo Claude hola desde antes"]);
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByTitle("Adjuntar archivos").click()]);
    expect(chooser.isMultiple()).toBe(true);
    await chooser.setFiles({ name: "desde-popout.txt", mimeType: "text/plain", buffer: Buffer.from("hola") });
    await poll(() => page.getByTestId("attach-chip").allTextContents()).toEqual(["desde-popout.txt1KB✕"]);
    expect(app.host!.names()).not.toContain("shell:dialog.open");
  });

  it("runs hostile Markdown through the real chat without running script or making foreign markup", async () => {
    await open();
    const hostile = [
      "<script>window.__pwned = 1</script>",
      '<img src=x onerror="window.__pwned = 2">',
      "[click](javascript:window.__pwned=3)",
      '[hover](https://a.b/" onmouseover="window.__pwned=4)',
      '[`x" onclick="window.__pwned=5`](https://a.b/)',
      "[code](https://a.b/`\" onclick=\"window.__pwned=6`)",
      '```"><svg onload="window.__pwned=7">\nbody\n```',
      "| <b>h</b> | \" onclick=\"window.__pwned=8 |\n|---|---|\n| <i>c</i> | ' |",
      "\u0000C0\u0000\u0000F0\u0000\u0000R0\u0000`\"><iframe src=javascript:window.__pwned=9>`",
      "# <iframe src=javascript:window.__pwned=10>",
      "[ok](https://example.com/a?b=1&c=2)",
    ].join("\n\n");
    await script(kernel, [{ delta: hostile.slice(0, 150) }, { delta: hostile.slice(150) }, { messageCompleted: true }, { completed: true }]);
    await send(page, "rómpelo");
    await poll(status).toMatch(/^lista/);
    const bubble = page.locator(".tl-assistant .tl-md").last();
    for (const a of await bubble.locator("a").all()) await a.hover();
    const found = await bubble.evaluate((root) => {
      const allowedTags = new Set(["SPAN", "B", "I", "S", "CODE", "PRE", "A", "H1", "H2", "H3", "H4", "H5", "H6", "UL", "OL", "LI", "BLOCKQUOTE", "HR", "TABLE", "THEAD", "TBODY", "TR", "TH", "TD", "BR"]);
      // The bubble's own block wrappers, and nothing else of that kind.
      const wrappers = new Set(Array.from(root.querySelectorAll(":scope > div.md-chunk, :scope > div.md-group, :scope > div.md-group > div.md-chunk")));
      const allowedAttrs = new Set(["class", "style", "href", "target", "rel", "data-lang"]);
      const foreign: string[] = [];
      const hrefs: string[] = [];
      for (const el of Array.from(root.querySelectorAll("*"))) {
        if (!allowedTags.has(el.tagName) && !wrappers.has(el)) foreign.push(el.tagName);
        for (const attr of Array.from(el.attributes)) if (!allowedAttrs.has(attr.name)) foreign.push(`${el.tagName}[${attr.name}]`);
        if (el.tagName === "A") hrefs.push(el.getAttribute("href") ?? "");
      }
      return { foreign, hrefs, pwned: (window as unknown as { __pwned?: unknown }).__pwned ?? null };
    });
    expect(found.pwned).toBeNull();
    expect(found.foreign).toEqual([]);
    // Quotes in a target stay inside the attribute; only web targets become links.
    expect(found.hrefs).toEqual(['https://a.b/" onmouseover="window.__pwned=4', "https://a.b/", "https://example.com/a?b=1&c=2"]);
    expect(await bubble.innerText()).toContain("<script>window.__pwned = 1</script>");
  });
});

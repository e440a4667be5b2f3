// The workspace and the chat as keyboard and screen-reader users meet them, in Chromium against the
// real reference kernel: axe-core over every screen and popover, keyboard walks that say where
// focus lands, and what reaches the live regions.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { onboard, openApp, script, send, startChatKernel, type App, type AppOptions, type Step } from "./chat.helpers";
import { poll } from "./chat.poll";
import { violations } from "./support/axe";
import { launchChromium } from "./support/browser";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

const NARROW = { width: 600, height: 800 };

/** What has the keyboard, told by its class, test id or name: enough to say where focus went. */
async function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "body";
    return el.getAttribute("aria-label") ?? el.getAttribute("data-testid") ?? el.className;
  });
}

const asking = (risk: string): Step[] => [
  { approval: { tool: "Bash", input: { command: risk }, risk: `Bash: ${risk}` } },
  { delta: "hecho", when: "allowed" },
  { delta: "no", when: "denied" },
  { completed: true },
];

describeNeeding("accessibility of the workspace and chat", firstMissing(chromiumMissing(), kernelMissing()), () => {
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
    await page.locator(".composer-input").waitFor();
  }

  const seedChats = () =>
    kernel.control("/control/seed", {
      sessions: ["Uno", "Dos", "Tres"].map((title, i) => ({ session: { id: `c-${i}`, title, createdAt: 1000 + i } })),
    });
  const row = (id: string) => page.locator(`.side-row[data-session="${id}"]`);

  it("axe finds nothing serious over the workspace, a working chat, the model picker, the terminal and the drawer", async () => {
    await seedChats();
    await open();
    expect(await violations(page)).toEqual([]);

    await script(kernel, [
      { delta: "Voy **a mirar**. " },
      { tool: { name: "Read", input: { file_path: "a.txt" }, ok: true, summary: "3 líneas" } },
      { tool: { name: "Bash", input: { command: "false" }, ok: false, summary: "salió con 1" } },
      ...asking("make install"),
    ]);
    await send(page, "instala");
    await page.locator(".tl-approval [data-decision='allow']").waitFor();
    await poll(() => page.locator("[data-mark]").count()).toBe(2);
    expect(await violations(page)).toEqual([]);

    await page.locator(".composer-route-chip").click();
    await page.getByRole("listbox").waitFor();
    expect(await violations(page)).toEqual([]);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Terminal" }).click();
    await page.getByTestId("terminal-panel").waitFor();
    expect(await violations(page)).toEqual([]);
    await app.close();

    await open({ viewport: NARROW, lang: "en" });
    expect(await violations(page)).toEqual([]);
    await page.getByRole("button", { name: "Open menu" }).click();
    await poll(() => page.evaluate(() => document.querySelector("main")!.inert)).toBe(true);
    expect(await violations(page)).toEqual([]);
  });

  it("follows the UI language on the document and names every icon button in words", async () => {
    await seedChats();
    for (const lang of ["es", "en"] as const) {
      await open({ lang });
      expect(await page.evaluate(() => document.documentElement.lang)).toBe(lang);
      const unnamed = await page.locator("button").evaluateAll((els) =>
        els.filter((b) => !/[\p{L}]{2}/u.test(b.getAttribute("aria-label") ?? (b as HTMLElement).innerText)).map((b) => b.outerHTML.slice(0, 80)),
      );
      expect(unnamed).toEqual([]);
      const names = await row("c-0").locator("button").evaluateAll((els) => els.map((b) => b.getAttribute("aria-label") ?? (b as HTMLElement).innerText));
      expect(names).toEqual(lang === "es" ? ["Uno", "Abrir en ventana aparte", "Borrar chat"] : ["Uno", "Open in its own window", "Delete chat"]);
      await app.close();
    }
  });

  // Each walk starts on a fresh workspace with three chats and says where the keyboard ends up.
  const walks: { name: string; viewport?: typeof NARROW; run: () => Promise<void>; lands: string; then?: () => Promise<void> }[] = [
    {
      name: "the skip link leads to the composer, and sending keeps the keyboard there",
      run: async () => {
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("skip-link");
        await page.keyboard.press("Enter");
        await poll(() => focused(page)).toBe("Mensaje para Kelo");
        await script(kernel, [{ delta: "hola" }, { completed: true }]);
        await page.keyboard.type("saluda");
        await page.keyboard.press("Enter");
        await page.locator(".tl-assistant").waitFor();
      },
      lands: "Mensaje para Kelo",
    },
    {
      name: "approving with the shortcut leaves the keyboard on the outcome",
      run: async () => {
        await script(kernel, asking("make"));
        await send(page, "haz");
        await page.locator(".tl-approval [data-decision='allow']").waitFor();
        await page.keyboard.press("Alt+A");
        expect(await page.evaluate(() => document.activeElement?.getAttribute("data-decision"))).toBe("allow");
        await page.keyboard.press("Enter");
        await page.locator(".tl-approval-collapsed").waitFor();
      },
      lands: "tl-row tl-approval tl-approval-collapsed",
      then: async () => expect(await page.locator(".tl-approval-collapsed").innerText()).toContain("✓ Aprobada"),
    },
    {
      name: "denying leaves the keyboard on the outcome",
      run: async () => {
        await script(kernel, asking("rm"));
        await send(page, "borra");
        await page.locator(".tl-approval [data-decision='allow']").waitFor();
        await page.keyboard.press("Alt+A");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await page.locator(".tl-approval-collapsed").waitFor();
      },
      lands: "tl-row tl-approval tl-approval-collapsed",
      then: async () => expect(await page.locator(".tl-approval-collapsed").innerText()).toContain("✕ Rechazada"),
    },
    {
      name: "deleting a chat by keyboard deletes that one and goes on to the next",
      run: async () => {
        page.once("dialog", (d) => void d.accept());
        await row("c-1").locator(".side-row-main").focus();
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("Borrar chat");
        await page.keyboard.press("Enter");
        await poll(() => row("c-1").count()).toBe(0);
      },
      lands: "side-row-main",
      then: async () => {
        expect(await page.evaluate(() => document.activeElement!.closest(".side-row")!.getAttribute("data-session"))).toBe("c-0");
        expect(await page.getByTestId("chat-title").innerText()).toBe("Nueva tarea");
      },
    },
    {
      name: "popping a chat out by keyboard opens its window without switching to it",
      run: async () => {
        await row("c-1").locator(".side-row-main").focus();
        await page.keyboard.press("Tab");
        await page.keyboard.press("Space");
        await poll(() => app.host!.names().filter((n) => n === "shell:window.create")).toHaveLength(1);
      },
      lands: "Abrir en ventana aparte",
      then: async () => expect(await page.getByTestId("chat-title").innerText()).toBe("Nueva tarea"),
    },
    {
      name: "switching chats by keyboard opens the chat and marks its row",
      run: async () => {
        await row("c-2").locator(".side-row-main").focus();
        await page.keyboard.press("Enter");
        await poll(() => page.getByTestId("chat-title").innerText()).toBe("Tres");
      },
      lands: "side-row-main",
      then: async () => expect(await row("c-2").locator(".side-row-main").getAttribute("aria-current")).toBe("page"),
    },
    {
      name: "the model picker opens into its list and Escape brings the keyboard back to the chip",
      run: async () => {
        await page.locator(".composer-route-chip").focus();
        await page.keyboard.press("Enter");
        await poll(() => focused(page)).toBe("Modelos");
        await page.keyboard.press("Escape");
        await poll(() => page.getByRole("dialog").count()).toBe(0);
      },
      lands: "Modelo: Auto",
    },
    {
      name: "Escape closes the terminal panel and gives the keyboard back to its button",
      run: async () => {
        await page.getByRole("button", { name: "Terminal" }).focus();
        await page.keyboard.press("Enter");
        await page.getByTestId("terminal-panel").waitFor();
        await page.getByRole("button", { name: "Cerrar terminal" }).focus();
        await page.keyboard.press("Escape");
        await poll(() => page.getByTestId("terminal-panel").count()).toBe(0);
      },
      lands: "btn btn-small",
    },
    {
      name: "the terminal's close button gives the keyboard back to its button",
      run: async () => {
        await page.getByRole("button", { name: "Terminal" }).click();
        await page.getByRole("button", { name: "Cerrar terminal" }).focus();
        await page.keyboard.press("Enter");
        await poll(() => page.getByTestId("terminal-panel").count()).toBe(0);
      },
      lands: "btn btn-small",
    },
    {
      name: "the closed drawer takes no Tab stops; open, it holds the keyboard; Escape returns it to the menu button",
      viewport: NARROW,
      run: async () => {
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        expect(await focused(page)).toBe("Abrir menú");
        await page.keyboard.press("Enter");
        await poll(() => focused(page)).toBe("Cerrar menú");
        // Every Tab stop while it is open is inside the drawer.
        for (let i = 0; i < 12; i++) {
          await page.keyboard.press("Tab");
          const inside = await page.evaluate(() => document.activeElement === document.body || !!document.activeElement?.closest("nav.side"));
          expect(inside).toBe(true);
        }
        await page.keyboard.press("Escape");
        await poll(() => page.evaluate(() => document.querySelector<HTMLElement>("nav.side")!.inert)).toBe(true);
      },
      lands: "Abrir menú",
    },
    {
      name: "picking a chat in the drawer closes it and returns the keyboard to the menu button",
      viewport: NARROW,
      run: async () => {
        await page.getByRole("button", { name: "Abrir menú" }).click();
        await poll(() => focused(page)).toBe("Cerrar menú");
        await row("c-0").locator(".side-row-main").focus();
        await page.keyboard.press("Enter");
        await poll(() => page.getByTestId("chat-title").innerText()).toBe("Uno");
      },
      lands: "Abrir menú",
    },
  ];

  describe("keyboard walks", () => {
    it.each(walks)("$name", async ({ viewport, run, lands, then }) => {
      await seedChats();
      await open({
        viewport,
        host: (name) => (name === "shell:window.focus" ? false : name === "shell:window.create" ? { created: true } : undefined),
      });
      await run();
      await poll(() => focused(page)).toBe(lands);
      await then?.();
    });
  });

  describe("live regions", () => {
    const announced = () => page.getByTestId("chat-announcer").innerText();

    it("announces a reply once it is finished, not while it streams", async () => {
      await open();
      await script(kernel, [{ delta: "Primera parte, " }, { sleepMs: 1200 }, { delta: "y el final." }, { completed: true }]);
      await send(page, "cuenta");
      await poll(() => page.locator(".tl-assistant").innerText()).toContain("Primera parte");
      expect(await announced()).toBe("");
      await poll(announced).toBe("Kelo: Primera parte, y el final.");
      expect(await page.getByTestId("chat-announcer").getAttribute("role")).toBe("log");
    });

    it("announces another chat's approval from its floating card, and toasts even behind the open drawer", async () => {
      await seedChats();
      await open({ viewport: NARROW });
      await script(kernel, asking("rm -rf /tmp/cache"), "c-2");
      const res = await fetch(`${kernel.base}/sessions/c-2/turns`, {
        method: "POST",
        headers: { authorization: `Bearer ${kernel.token}`, "content-type": "application/json" },
        body: JSON.stringify({ text: "limpia", origin: "api" }),
      });
      expect(res.ok).toBe(true);
      await page.getByTestId("floating-approval").waitFor();
      await poll(() => page.getByTestId("floating-announcer").innerText()).toBe("Kelo quiere ejecutar una acción: Bash: rm -rf /tmp/cache");
      expect(await violations(page)).toEqual([]);

      // With the drawer open the cards wait behind it, but a failure raised from inside it is heard.
      await kernel.fault({ method: "DELETE", path: "^/sessions/", status: 500, body: { title: "error", detail: "disco lleno" }, times: 1 });
      await page.getByRole("button", { name: "Abrir menú" }).click();
      await poll(() => focused(page)).toBe("Cerrar menú");
      page.once("dialog", (d) => void d.accept());
      await row("c-0").getByRole("button", { name: "Borrar chat" }).click();
      const toast = page.getByTestId("toast");
      await poll(() => toast.allInnerTexts()).toEqual(["disco lleno"]);
      expect(await toast.evaluate((el) => ({ role: el.getAttribute("role"), inert: el.closest("[inert]") !== null }))).toEqual({ role: "alert", inert: false });
      expect(await page.getByTestId("floating-approval").evaluate((el) => el.closest("[inert]") !== null)).toBe(true);
      expect(await page.getByTestId("floating-announcer").evaluate((el) => el.closest("[inert]") !== null)).toBe(false);
    });

    it("announces an approval with its shortcut, in the UI's language", async () => {
      await open({ lang: "en" });
      await script(kernel, asking("make deploy"));
      await send(page, "deploy");
      await poll(announced).toBe("Kelo asks for approval: Bash: make deploy. Press Alt+A to answer.");
    });
  });
});

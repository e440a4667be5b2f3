// The desktop boot in a real browser: the built page served over loopback, a fake host bridge
// answering the native commands, and the reference kernel behind the page's 127.0.0.1:4618.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { launchChromium } from "./support/browser";
import { installFakeHost, setStoredLanguage, type HostHandler } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { routeKernel } from "./support/kernelRoute";
import { freePort } from "./support/net";
import { chromiumMissing, describeNeeding, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

const REPORT = {
  bin: "/opt/kelo/bin/k27-kernel",
  binFound: true,
  healthFromHost: null as string | null,
  logTail: "kernel: listening on 127.0.0.1:4618\nkernel: shutting down",
  os: "linux",
  portOpen: false,
};

describeNeeding("desktop boot", chromiumMissing(), () => {
  let site: StaticSite;
  let browser: Browser;
  let page: Page;
  let deadPort: number;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    deadPort = await freePort();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });
  afterEach(async () => {
    await page?.context().close();
  });

  async function open(handler: HostHandler, opts: { lang?: "es" | "en"; kernelBase?: string; path?: string } = {}) {
    const context = await browser.newContext();
    page = await context.newPage();
    await setStoredLanguage(page, opts.lang ?? "es");
    const host = await installFakeHost(page, handler);
    // Without a kernel of the test's own, point the page at a port where nothing listens.
    await routeKernel(page, opts.kernelBase ?? `http://127.0.0.1:${deadPort}`);
    await page.goto(site.url(opts.path));
    return host;
  }

  // The onboarding wizard's root.
  const onboarding = () => page.locator('[data-testid^="onboarding"]').first();
  const errorText = () => page.getByTestId("boot-error").textContent();
  const panelText = () => page.getByTestId("boot-diag").textContent();

  it("explains a kernel that never started, with the exact panel, and retries", async () => {
    let ensures = 0;
    const host = await open((name) => {
      if (name === "ensure_kernel") return ++ensures > 1;
      if (name === "kernel_diag") return REPORT;
      if (name === "kernel_token") throw "sin token — el kernel aún no ha corrido en este equipo";
    });
    await page.getByTestId("boot-error").waitFor();
    expect(await errorText()).toBe("El kernel de Kelo no arrancó en este equipo. Reinténtalo; si sigue, reinstala Kelo Code.");
    expect(await page.getByTestId("boot-status").textContent()).toBe("Kelo Code");
    expect(await panelText()).toBe(
      [
        "Diagnóstico del motor (linux)",
        "motor embebido: /opt/kelo/bin/k27-kernel",
        "puerto 4618: cerrado",
        "salud (vía nativa): sin respuesta",
        "— últimas líneas del motor —",
        "kernel: listening on 127.0.0.1:4618",
        "kernel: shutting down",
      ].join("\n"),
    );
    expect(host.calls.slice(0, 2)).toEqual([
      { name: "ensure_kernel", args: { port: 4618 } },
      { name: "kernel_diag", args: { port: 4618 } },
    ]);

    // The second run gets further and fails on the token: the host's string is shown as it is.
    await page.getByRole("button", { name: "Reintentar" }).click();
    await expect.poll(errorText).toBe("sin token — el kernel aún no ha corrido en este equipo");
    expect(host.names()).toEqual(["ensure_kernel", "kernel_diag", "ensure_kernel", "kernel_token", "kernel_diag"]);
  });

  it("shows a host error verbatim in an English UI, around English labels", async () => {
    await open(
      (name) => {
        if (name === "ensure_kernel") throw "no encuentro el kernel embebido en la app";
        if (name === "kernel_diag") return { ...REPORT, bin: null, binFound: false, logTail: "" };
      },
      { lang: "en" },
    );
    await page.getByTestId("boot-error").waitFor();
    expect(await errorText()).toBe("no encuentro el kernel embebido en la app");
    expect(await panelText()).toBe(
      ["Engine diagnostics (linux)", "motor embebido: NOT FOUND", "puerto 4618: closed", "salud (vía nativa): no response"].join("\n"),
    );
    await page.getByRole("button", { name: "Retry" }).waitFor();
  });

  it("shows the message without a panel when the diagnostics fail as well", async () => {
    await open((name) => {
      if (name === "ensure_kernel") return false;
      throw "kernel_diag exploded";
    });
    await page.getByTestId("boot-error").waitFor();
    expect(await page.getByTestId("boot-diag").count()).toBe(0);
  });

  it("blames a proxy or antivirus when the host reaches the kernel but the page cannot", async () => {
    const health = '{"uptimeSec":42}';
    const host = await open((name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return "tok";
      if (name === "kernel_diag") return { ...REPORT, portOpen: true, healthFromHost: health };
    });
    // Three attempts with two pauses between them before the verdict.
    await page.getByTestId("boot-error").waitFor({ timeout: 30_000 });
    expect(await errorText()).toBe(
      "El motor está corriendo pero la app no logra conectarse (proxy o antivirus del sistema). Envía una foto de esta pantalla a soporte.",
    );
    expect(await panelText()).toContain(`puerto 4618: abierto\nsalud (vía nativa): ${health}`);
    expect(host.names().filter((n) => n === "ensure_kernel")).toHaveLength(3);
  });

  it("registers the service worker in a browser only, where the machine picker is the root", async () => {
    // Records what the page asks to register, before any page script runs.
    const spy = () => {
      const w = window as unknown as { __swCalls: string[] };
      w.__swCalls = [];
      const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
      navigator.serviceWorker.register = (url, options) => {
        w.__swCalls.push(String(url));
        return register(url, options);
      };
    };
    const calls = () => page.evaluate(() => (window as unknown as { __swCalls: string[] }).__swCalls);

    page = await (await browser.newContext()).newPage();
    await page.addInitScript(spy);
    await page.goto(site.url());
    await page.locator('[data-testid^="machine-picker"]').first().waitFor();
    expect(await calls()).toEqual(["/sw.js"]);
    await expect.poll(() => page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length)).toBe(1);
    await page.context().close();

    const context = await browser.newContext();
    page = await context.newPage();
    await page.addInitScript(spy);
    await installFakeHost(page, (name) => (name === "ensure_kernel" ? false : null));
    await page.goto(site.url());
    await page.getByTestId("boot-error").waitFor();
    expect(await calls()).toEqual([]);
  });

  describeNeeding("against the reference kernel", kernelMissing(), () => {
    let kernel: TestKernel;

    beforeAll(async () => {
      kernel = await startKernel({ allowedOrigins: [site.origin] });
    });
    afterAll(async () => {
      await kernel?.dispose();
    });
    afterEach(async () => {
      await kernel.control("/control/reset", {});
    });

    const desktopHost: HostHandler = (name) => {
      if (name === "ensure_kernel") return true;
      if (name === "kernel_token") return kernel.token;
      if (name === "kernel_diag") return { ...REPORT, portOpen: true };
      throw `unexpected ${name}`;
    };

    it("reaches onboarding on a new machine and tells the kernel the UI's language", async () => {
      await open(desktopHost, { lang: "en", kernelBase: kernel.base });
      await onboarding().waitFor();
      await expect
        .poll(async () => (await kernel.requests()).some((r) => r.method === "PUT" && r.path === "/config"))
        .toBe(true);
      const status = (await fetch(`${kernel.base}/setup/status`, { headers: { authorization: `Bearer ${kernel.token}` } }).then((r) =>
        r.json(),
      )) as { lang: string };
      expect(status.lang).toBe("en");
    });

    it("recovers on the third attempt at reading the setup status", async () => {
      await kernel.fault({ method: "GET", path: "^/setup/status$", status: 503, body: { title: "busy", detail: "arrancando" }, times: 2 });
      const host = await open(desktopHost, { kernelBase: kernel.base });
      await onboarding().waitFor({ timeout: 30_000 });
      expect(host.names().filter((n) => n === "ensure_kernel")).toHaveLength(3);
      expect(host.names()).not.toContain("kernel_diag");
    });

    it("reaches the workspace on an onboarded machine, and a pop-out window finds its session", async () => {
      await kernel.control("/control/seed", { setup: { onboarded: true } });
      await open(desktopHost, { kernelBase: kernel.base });
      await page.getByTestId("workspace").waitFor();
      await page.context().close();

      const session = await fetch(`${kernel.base}/sessions`, {
        method: "POST",
        headers: { authorization: `Bearer ${kernel.token}`, "content-type": "application/json" },
        body: JSON.stringify({ routeText: "hola", cwd: "/tmp", title: "Mi chat", owner: "local" }),
      }).then((r) => r.json() as Promise<{ id: string }>);
      await open(desktopHost, { kernelBase: kernel.base, path: `/index.html?chat=${encodeURIComponent(session.id)}` });
      await page.getByTestId("popout-chat").waitFor();
      expect(await page.getByTestId("boot-status").count()).toBe(0);
    });

    it("says a deleted pop-out chat no longer exists", async () => {
      await open(desktopHost, { kernelBase: kernel.base, path: "/index.html?chat=no-such-session" });
      await expect
        .poll(() => page.getByTestId("boot-status").textContent())
        .toBe("Este chat ya no existe — ciérrame y abre otro desde la ventana principal.");
      expect(await page.getByRole("button").count()).toBe(0);
    });
  });
});

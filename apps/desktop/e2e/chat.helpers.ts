// Shared set-up of the chat and workspace suites: the built page in Chromium with a fake host
// bridge, talking to a real reference kernel whose turns the test scripts.
import { createServer, request as httpRequest, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser, Page } from "playwright-core";
import { installFakeHost, setStoredLanguage, type FakeHost, type HostHandler } from "./support/fakeHost";
import { startKernel, type TestKernel } from "./support/kernel";
import { PAGE_KERNEL_ORIGIN } from "./support/kernelRoute";
import type { StaticSite } from "./support/static";

/**
 * A forward proxy for the page: requests for the kernel's fixed address go to the test's kernel,
 * everything else where it was addressed. Unlike a Playwright route it streams, which the event
 * stream needs (a route waits for the whole body, and an event stream has no end).
 */
export interface KernelProxy {
  server: string;
  /** Points the page's kernel address at another kernel (after a restart on a new port, say). */
  target: string;
  close(): Promise<void>;
}

export async function startKernelProxy(kernelBase: string): Promise<KernelProxy> {
  const state = { target: kernelBase };
  const server: Server = createServer((req, res) => {
    let url: URL;
    try {
      url = new URL(req.url ?? "");
    } catch {
      res.writeHead(400).end();
      return;
    }
    const base = url.origin === PAGE_KERNEL_ORIGIN ? new URL(state.target) : url;
    const headers: Record<string, string | string[] | undefined> = { ...req.headers, host: base.host };
    // Hop-by-hop headers are the proxy's business; a fresh connection per request keeps a socket
    // the server already closed from being reused.
    delete headers["proxy-connection"];
    delete headers["connection"];
    delete headers["keep-alive"];
    const upstream = httpRequest(
      { host: base.hostname, port: base.port, method: req.method, path: url.pathname + url.search, headers, agent: false },
      (up) => {
        res.writeHead(up.statusCode ?? 502, up.headers);
        up.pipe(res);
      },
    );
    upstream.on("error", (e) => {
      if (process.env.K27_PROXY_DEBUG) console.log("proxy upstream error", req.method, req.url, e);
      // Nothing listens there: the page sees the connection fail, as with a stopped kernel.
      req.socket.destroy();
    });
    res.on("close", () => upstream.destroy());
    req.pipe(upstream);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    server: `http://127.0.0.1:${port}`,
    get target() {
      return state.target;
    },
    set target(v: string) {
      state.target = v;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export type Step = Record<string, unknown>;

export interface AppOptions {
  lang?: "es" | "en";
  /** Answers native commands the default handler does not know (dialogs, windows). */
  host?: HostHandler;
  /** Window label of the fake host ("main" by default). */
  label?: string;
  path?: string;
  viewport?: { width: number; height: number };
  /** Leave out the host bridge: the page runs as in a browser. */
  browserMode?: boolean;
}

export interface App {
  page: Page;
  host: FakeHost | null;
  proxy: KernelProxy;
  close(): Promise<void>;
}

/** A kernel for chat tests: onboarded, the page's origin allowed. */
export async function startChatKernel(site: StaticSite, config: Record<string, unknown> = {}): Promise<TestKernel> {
  const kernel = await startKernel({ allowedOrigins: [site.origin], config });
  await onboard(kernel);
  return kernel;
}

export async function onboard(kernel: TestKernel): Promise<void> {
  await kernel.control("/control/seed", { setup: { onboarded: true } });
}

export async function openApp(browser: Browser, site: StaticSite, kernel: TestKernel, options: AppOptions = {}): Promise<App> {
  const proxy = await startKernelProxy(kernel.base);
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 800 },
    acceptDownloads: true,
    // Loopback is exempt from proxies unless told otherwise.
    proxy: { server: proxy.server, bypass: "<-loopback>" },
  });
  const page = await context.newPage();
  await setStoredLanguage(page, options.lang ?? "es");
  let host: FakeHost | null = null;
  if (!options.browserMode) {
    host = await installFakeHost(
      page,
      (name, args) => {
        switch (name) {
          case "ensure_kernel":
            return true;
          case "kernel_token":
            return kernel.token;
          case "kernel_diag":
            return null;
          case "shell:app.version":
            return "0.15.0";
        }
        if (options.host) return options.host(name, args);
        throw `${name} not handled by the test`;
      },
      options.label ?? "main",
    );
  }
  await page.goto(site.url(options.path));
  return {
    page,
    host,
    proxy,
    close: async () => {
      await context.close();
      await proxy.close();
    },
  };
}

/** Queues the steps of the next turn (of `sessionId`, or of any session). */
export async function script(kernel: TestKernel, steps: Step[], sessionId?: string): Promise<void> {
  await kernel.control("/control/script", sessionId ? { sessionId, steps } : { steps });
}

export async function emit(kernel: TestKernel, type: string, sessionId: string, payload: unknown, turnId?: string): Promise<void> {
  await kernel.control("/control/event", { type, sessionId, payload, ...(turnId ? { turnId } : {}) });
}

export interface Seen {
  method: string;
  path: string;
  query?: Record<string, string>;
  body?: unknown;
}

/** The kernel's request log without the polling noise, as method, path and body. */
export async function requests(kernel: TestKernel, filter?: (r: Seen) => boolean): Promise<Seen[]> {
  const all = (await kernel.requests()) as unknown as Seen[];
  return all.filter((r) => r.method !== "OPTIONS" && (!filter || filter(r)));
}

export async function send(page: Page, text: string): Promise<void> {
  const box = page.locator(".composer-input");
  await box.fill(text);
  await box.press("Enter");
}

/** Texts of the timeline's rows as the user reads them, one per row. */
export async function rows(page: Page): Promise<string[]> {
  return page.locator(".timeline .tl-row").evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, " ").trim()));
}

export async function sessionsOf(kernel: TestKernel): Promise<{ id: string; title: string; live?: boolean }[]> {
  const res = await fetch(`${kernel.base}/sessions?all=1`, { headers: { authorization: `Bearer ${kernel.token}` } });
  return (await res.json()) as { id: string; title: string }[];
}

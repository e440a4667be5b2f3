// The page always talks to the kernel at 127.0.0.1:4618. Tests run their own kernel on a free
// port instead, so that parallel runs and a kernel the developer has running never meet: this
// route forwards the page's kernel requests there, untouched.
import type { BrowserContext, Page, Route } from "playwright-core";

export const PAGE_KERNEL_ORIGIN = "http://127.0.0.1:4618";

export async function routeKernel(target: Page | BrowserContext, kernelBase: string): Promise<void> {
  await target.route(`${PAGE_KERNEL_ORIGIN}/**`, async (route: Route) => {
    const request = route.request();
    const url = kernelBase + request.url().slice(PAGE_KERNEL_ORIGIN.length);
    try {
      const response = await route.fetch({ url, maxRedirects: 0 });
      await route.fulfill({ response });
    } catch {
      // Nothing listens there: the page must see a network failure, as with a stopped kernel.
      await route.abort("connectionrefused").catch(() => undefined);
    }
  });
}

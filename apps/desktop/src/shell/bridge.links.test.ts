// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { isWebUrl, openExternal } from "./bridge";

describe("links leaving the app", () => {
  it.each([
    ["https://example.com/a?b=1", true],
    ["http://127.0.0.1:4618/connect-login/x/y", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["kelo://app/index.html", false],
    ["data:text/html,hi", false],
    ["not a url", false],
    ["", false],
  ])("%j is a web link: %s", (url, ok) => {
    expect(isWebUrl(url)).toBe(ok);
  });

  it("opens web links and refuses everything else before reaching the host", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await openExternal("https://example.com/");
    await expect(openExternal("javascript:alert(1)")).rejects.toThrow(/not a web link/);
    expect(open).toHaveBeenCalledTimes(1);
    expect(open.mock.calls[0][0]).toBe("https://example.com/");
  });
});

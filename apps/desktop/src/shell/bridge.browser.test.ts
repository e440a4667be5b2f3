// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLang } from "../i18n";
import { browserBridge } from "./bridge";

afterEach(() => vi.restoreAllMocks());

beforeEach(() => setLang("es"));

describe("browser fallbacks", () => {
  it("has no host: kernel commands fall back, the token is the build's or an explanation", async () => {
    expect(browserBridge.inDesktopHost()).toBe(false);
    expect(await browserBridge.ensureKernel()).toBe(true);
    expect(await browserBridge.kernelDiag()).toBeNull();
    await expect(browserBridge.kernelToken()).rejects.toThrow("modo navegador: define VITE_K27_TOKEN en apps/desktop/.env.local");
  });

  it("asks for a folder with a prompt and returns the text unchecked", async () => {
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("  no/existe ");
    expect(await browserBridge.pickFolder("ignorado")).toBe("  no/existe ");
    expect(prompt).toHaveBeenCalledWith("Ruta de la carpeta (ej. ~/Proyectos):");
    prompt.mockReturnValue(null);
    expect(await browserBridge.pickFolder()).toBeNull();
  });

  it("returns null, not an empty list, for files, and never reports drops", async () => {
    expect(await browserBridge.pickFiles()).toBeNull();
    const handler = vi.fn();
    browserBridge.onNativeFileDrop(handler)();
    expect(handler).not.toHaveBeenCalled();
  });

  it("opens chats, panels and links in new tabs", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await browserBridge.openChatWindow("s 1", "t");
    await browserBridge.openExternal("https://example.com/");
    expect(open.mock.calls.map((c) => c[0])).toEqual([location.pathname + "?chat=s%201", "https://example.com/"]);
  });
});

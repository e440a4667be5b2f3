// The chat view's voice surface in Chromium, inside a fake desktop host whose microphone and
// loudspeaker commands the test answers, against the reference kernel's real speech: the voice
// key entry, a greeted conversation, dictation into the composer, and accessibility.
import type { Browser, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { openApp, startChatKernel, type App } from "./chat.helpers";
import { poll } from "./chat.poll";
import { violations as seriousViolations } from "./support/axe";
import { launchChromium } from "./support/browser";
import type { TestKernel } from "./support/kernel";
import { chromiumMissing, describeNeeding, firstMissing, kernelMissing } from "./support/prerequisites";
import { serveDist, type StaticSite } from "./support/static";

/** The host's microphone and loudspeaker as the test runs them. */
class FakeVoiceHost {
  spoken: string[] = [];
  listens: Array<Record<string, unknown>> = [];
  /** What the next stopped manual recording returns. */
  dictationWav: number[] = [];
  private pending: ((bytes: number[]) => void) | null = null;

  handle = async (name: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (name) {
      case "voice_speak":
        this.spoken.push(String(args.text));
        return null;
      case "voice_stop_play":
        return null;
      case "voice_listen":
        this.listens.push(args);
        return new Promise<number[]>((resolve) => {
          this.pending = (bytes) => resolve(args.manual === true ? bytes : []);
        });
      case "voice_stop_listen": {
        const pending = this.pending;
        this.pending = null;
        pending?.(this.dictationWav);
        return null;
      }
    }
    throw `${name} not handled by the test`;
  };
}

async function kernelPost(kernel: TestKernel, path: string, body: BodyInit, type: string): Promise<Response> {
  return fetch(kernel.base + path, { method: "POST", headers: { authorization: `Bearer ${kernel.token}`, "content-type": type }, body });
}

describeNeeding("the voice surface in the chat view", firstMissing(chromiumMissing(), kernelMissing()), () => {
  let site: StaticSite;
  let browser: Browser;
  let kernel: TestKernel;
  let app: App | null = null;

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
    kernel = await startChatKernel(site);
  });
  afterEach(async () => {
    await app?.close();
    app = null;
  });
  afterAll(async () => {
    await browser?.close();
    await kernel?.dispose();
    await site?.close();
  });

  async function open(voice: FakeVoiceHost): Promise<Page> {
    app = await openApp(browser, site, kernel, { host: voice.handle });
    await app.page.getByRole("textbox", { name: "Mensaje para Kelo" }).waitFor();
    return app.page;
  }

  it("without a voice key, dictation opens the key entry; saving it starts a greeted conversation", async () => {
    await kernel.control("/control/reset", {});
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    const voice = new FakeVoiceHost();
    const page = await open(voice);
    await page.getByRole("button", { name: "Dictar (nota de voz)" }).click();
    const overlay = page.getByRole("region", { name: "Conversación de voz" });
    await overlay.waitFor();
    expect(await page.getByTestId("voice-label").textContent()).toBe("Falta la clave de voz — pégala aquí abajo y listo");
    expect(voice.listens).toEqual([]); // nothing is recorded without a key
    const keyField = page.getByLabel("Clave de Fish Audio");
    expect(await keyField.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await seriousViolations(page)).toEqual([]);

    await keyField.fill("fa_0123456789abcdef");
    await keyField.press("Enter");
    await poll(() => voice.spoken.length).toBeGreaterThanOrEqual(1);
    expect(voice.spoken[0]).toMatch(/^Buen(os días|as tardes|as noches), señor\. ¿En qué le ayudo\?$/);
    await poll(() => voice.listens.length).toBeGreaterThanOrEqual(1);
    expect(voice.listens.at(-1)).toMatchObject({ manual: false, noSpeechMs: 8000, maxMs: 30000 });
    await poll(() => page.getByTestId("voice-label").textContent()).toBe("Te escucho…");
    expect(await seriousViolations(page)).toEqual([]);

    // Escape puts the conversation to rest and closes the overlay; the keyboard lands in the composer.
    await page.getByRole("button", { name: "Cerrar la conversación de voz" }).focus();
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    await poll(() => page.evaluate(() => document.activeElement?.id)).toBe("composer-input");
  });

  it("dictates into the composer through the host's recorder and the kernel's recogniser", async () => {
    await kernel.control("/control/reset", {});
    await kernel.control("/control/seed", { setup: { onboarded: true } });
    await kernelPost(kernel, "/voice/key", JSON.stringify({ key: "fa_0123456789abcdef" }), "application/json");
    const wav = new Uint8Array(await (await kernelPost(kernel, "/voice/tts?format=wav&lang=es", JSON.stringify({ text: "revisa los tests" }), "application/json")).arrayBuffer());
    const heard = ((await (await kernelPost(kernel, "/voice/transcribe?language=es", wav, "audio/wav")).json()) as { text: string }).text.trim();
    expect(heard).not.toBe("");

    const voice = new FakeVoiceHost();
    voice.dictationWav = Array.from(wav);
    const page = await open(voice);
    // Inside the host, a ready voice listens passively for the wake word as soon as the chat shows.
    await poll(() => voice.listens.length).toBeGreaterThanOrEqual(1);
    expect(voice.listens[0]).toMatchObject({ manual: false, noSpeechMs: 60000, maxMs: 15000 });

    const box = page.getByRole("textbox", { name: "Mensaje para Kelo" });
    await page.getByRole("button", { name: "Dictar (nota de voz)" }).click();
    await poll(() => voice.listens.at(-1)?.manual).toBe(true);
    expect(voice.listens.at(-1)).toMatchObject({ manual: true, maxMs: 120000 });
    expect(await box.getAttribute("placeholder")).toBe("Te escucho — toca el mic para terminar");
    await page.getByRole("button", { name: "Terminar el dictado" }).click();
    await poll(() => box.inputValue()).not.toBe("");
    expect(await box.inputValue()).toBe(heard);
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true);
    // The passive loop resumes after the dictation.
    await poll(() => voice.listens.at(-1)?.manual).toBe(false);
  });
});


import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLang } from "../i18n";
import type { Session } from "../kernel/records";
import { VOICE_USED_KEY, VoiceSurface, type VoiceKernel } from "./surface";
import { FakeKernel, FakeRecorder, FakeSpeaker } from "./testing";

function setup(options: { host: boolean; ready: boolean | Error; used?: string }) {
  const kernel = new FakeKernel();
  const recorder = new FakeRecorder();
  const speaker = new FakeSpeaker();
  speaker.instant = true;
  const stored = new Map<string, string>(options.used ? [[VOICE_USED_KEY, options.used]] : []);
  const toasts: string[] = [];
  const voiceKernel = Object.assign(kernel, {
    base: "http://127.0.0.1:4618",
    authToken: () => "tok",
    ttsBlob: async () => new Blob(),
    voiceStatus: async () => {
      if (options.ready instanceof Error) throw options.ready;
      return { ready: options.ready };
    },
    setVoiceKey: async (key: string) => {
      if (key === "mala") throw new Error("clave no válida");
      options.ready = true;
      return {};
    },
    session: async (id: string) => ({ id }) as Session,
  }) as unknown as VoiceKernel;
  const surface = new VoiceSurface({
    kernel: voiceKernel,
    cwd: "~",
    lang: "es",
    host: options.host ? async () => null : null,
    toast: (m) => toasts.push(m),
    onSessionCreated: () => {},
    storage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
    audio: { recorder, speaker },
  });
  return { surface, recorder, speaker, stored, toasts };
}

beforeEach(() => {
  setLang("es");
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("passive listening", () => {
  it.each([
    ["inside the host with a ready voice", { host: true, ready: true }, true],
    ["inside the host without a voice key", { host: true, ready: false }, false],
    ["in a browser before voice was ever used", { host: false, ready: true }, false],
    ["in a browser after voice was used once", { host: false, ready: true, used: "1" }, true],
    ["when the kernel does not answer", { host: true, ready: new Error("unreachable") }, false],
  ] as const)("%s: %s", async (_name, options, listens) => {
    const { surface, recorder } = setup({ ...options });
    await surface.setActive(true);
    expect(recorder.listening).toBe(listens);
  });

  it("stops when the view is hidden and starts again when it shows", async () => {
    const { surface, recorder } = setup({ host: true, ready: true });
    await surface.setActive(true);
    await surface.setActive(false);
    expect([recorder.listening, recorder.cancels]).toEqual([false, 1]);
    await surface.setActive(true);
    expect(recorder.listening).toBe(true);
  });
});

describe("voice key and dictation", () => {
  it("dictation without a key opens the key entry and records nothing; a saved key starts a greeted conversation", async () => {
    const { surface, recorder, speaker, stored } = setup({ host: true, ready: false });
    expect(await surface.dictate()).toBeNull();
    expect(surface.getSnapshot()).toMatchObject({ overlay: true, keyEntry: true, label: "Falta la clave de voz — pégala aquí abajo y listo" });
    expect(recorder.sessions).toHaveLength(0);
    await expect(surface.saveKey("mala")).rejects.toThrow("clave no válida");
    expect(surface.getSnapshot()).toMatchObject({ keyEntry: true, label: "clave no válida", savingKey: false });
    await surface.saveKey("  fa_0123456789abcdef ");
    expect(surface.getSnapshot()).toMatchObject({ keyEntry: false, overlay: true });
    expect(speaker.spoken[0]).toMatch(/señor\. ¿En qué le ayudo\?$/);
    expect(stored.get(VOICE_USED_KEY)).toBe("1");
  });

  it("a failed dictation shows an error toast", async () => {
    const { surface, recorder, toasts } = setup({ host: true, ready: true });
    const dictation = surface.dictate();
    await vi.advanceTimersByTimeAsync(0);
    recorder.current().fail(new Error("no encontré un micrófono"));
    expect(await dictation).toBeNull();
    expect(toasts).toEqual(["No pude dictar: no encontré un micrófono"]);
    expect(surface.getSnapshot().dictating).toBe(false);
  });
});

// Native voice in the real host under Xvfb: the host's ALSA default device is the project's test
// sound card, the speech comes from the real reference kernel (espeak-ng) and the recording is
// transcribed by it (its constrained test recogniser).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { afterAll, beforeAll, expect, it } from "vitest";
import { HostSession, buildDir, hostUnavailableReason, kernelBinary, stageApp } from "./webdriver";
import { removeTree } from "../support/paths";
import { describeNeeding } from "../support/prerequisites";

const voiceTests = join(buildDir, "apps", "desktop", "host", "tests", "voice");
const fakeCard = join(voiceTests, "libasound_module_pcm_fakecard.so");
const fixtures = join(voiceTests, "fixtures");
// Debian's alsa-lib keeps its base configuration here; the test's own file is read after it.
const systemAlsaConf = "/usr/share/alsa/alsa.conf";

function voiceUnavailableReason(): string | null {
  const host = hostUnavailableReason();
  if (host) return host;
  if (!existsSync(kernelBinary)) return `the reference kernel is not built (${kernelBinary})`;
  if (!existsSync(fakeCard)) return `the test sound card is not built (${fakeCard})`;
  if (!existsSync(join(fixtures, "speech_en_s16_48000_1.raw"))) return "the voice fixtures are not built";
  if (!existsSync(systemAlsaConf)) return `no ${systemAlsaConf}`;
  return null;
}

/** The real kernel on a free port with its own HOME. */
async function startKernel(home: string): Promise<{ child: ChildProcess; base: string; token: string }> {
  const child = spawn(kernelBinary, ["--port", "0"], { env: { ...process.env, HOME: home }, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout?.on("data", (chunk) => (out += String(chunk)));
  child.stderr?.on("data", (chunk) => (out += String(chunk)));
  for (let i = 0; i < 150; i++) {
    const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
    if (m) {
      const secrets = JSON.parse(readFileSync(join(home, ".k27", "secrets.json"), "utf8")) as Record<string, string>;
      return { child, base: m[1], token: secrets["k27-server-token"] };
    }
    if (child.exitCode !== null) break;
    await sleep(100);
  }
  child.kill("SIGKILL");
  throw new Error(`the kernel did not start: ${out}`);
}

function u32(b: Buffer, at: number): number {
  return b.readUInt32LE(at);
}

describeNeeding("desktop host native voice", voiceUnavailableReason(), () => {
  let host: HostSession;
  let app: ReturnType<typeof stageApp>;
  let home: string;
  let kernel: Awaited<ReturnType<typeof startKernel>>;
  let played: string;
  let events: string;

  beforeAll(async () => {
    home = mkdtempSync(join(tmpdir(), "k27-voice-home-"));
    kernel = await startKernel(home);
    played = join(home, "played.raw");
    events = join(home, "card-events.log");
    const conf = join(home, "asound.conf");
    writeFileSync(
      conf,
      [
        `pcm_type.fakecard { lib "${fakeCard}" }`,
        "pcm.!default {",
        "  type fakecard",
        '  format "S16_LE"',
        "  rate 48000",
        "  channels 1",
        `  capture "${join(fixtures, "speech_en_s16_48000_1.raw")}"`,
        `  playback "${played}"`,
        `  events "${events}"`,
        "}",
        "",
      ].join("\n"),
    );
    // No kernel next to this host: the page's own boot must not start a second one.
    app = stageApp(null);
    host = await HostSession.start({
      binary: app.host,
      env: { HOME: join(home, "host-home"), ALSA_CONFIG_PATH: `${systemAlsaConf}:${conf}` },
    });
  });

  afterAll(async () => {
    await host?.close();
    kernel?.child.kill("SIGTERM");
    app?.cleanup();
    if (home) removeTree(home);
  });

  it("speaks a sentence from the kernel's espeak-ng speech onto the default device", async () => {
    const text = "Please open the project.";
    const spoken = await host.invoke("voice_speak", { base: `${kernel.base}//`, token: kernel.token, text });
    expect(spoken).toEqual({ ok: true, value: null });

    // What the kernel sends for that sentence: a streamed WAV (placeholder sizes), 22,050 Hz mono.
    const wav = Buffer.from(
      await (
        await fetch(`${kernel.base}/voice/tts?format=wav`, {
          method: "POST",
          headers: { authorization: `Bearer ${kernel.token}`, "content-type": "application/json" },
          body: JSON.stringify({ text }),
        })
      ).arrayBuffer(),
    );
    expect(u32(wav, 4)).toBe(0x7ffff024);
    const seconds = (wav.length - 44) / 2 / 22050;
    // The card played all of it, converted to its own 48 kHz mono 16-bit.
    const playedSeconds = statSync(played).size / 2 / 48000;
    expect(playedSeconds).toBeGreaterThan(seconds * 0.99);
    expect(playedSeconds).toBeLessThan(seconds * 1.01);
    expect(readFileSync(events, "utf8")).toMatch(/^params S16_LE 48000 1 /m);
  });

  it("records the fixture speech as a 16 kHz WAV the kernel transcribes", async () => {
    const listened = await host.invoke("voice_listen", { manual: false, silenceMs: 1100, maxMs: 30000, noSpeechMs: 8000 });
    expect(listened.ok).toBe(true);
    if (!listened.ok) return;
    const bytes = Buffer.from(listened.value as number[]);
    expect(bytes.subarray(0, 4).toString()).toBe("RIFF");
    expect(bytes.readUInt16LE(22)).toBe(1);
    expect(u32(bytes, 24)).toBe(16000);
    expect(bytes.readUInt16LE(34)).toBe(16);
    expect(u32(bytes, 40)).toBe(bytes.length - 44);
    // Roughly the sentence (about 2.5 s) plus 100 ms before it and the 1.1 s of silence after.
    const seconds = (bytes.length - 44) / 2 / 16000;
    expect(seconds).toBeGreaterThan(3);
    expect(seconds).toBeLessThan(5.5);

    const heard = await fetch(`${kernel.base}/voice/transcribe?language=en`, {
      method: "POST",
      headers: { authorization: `Bearer ${kernel.token}`, "content-type": "audio/wav" },
      body: bytes,
    });
    expect(heard.status).toBe(200);
    expect(await heard.json()).toEqual({ text: "please open the project and run the tests now" });
  });

  it("stops a recording and a sentence from the page", async () => {
    const recording = host.invoke("voice_listen", { manual: true, silenceMs: 1100, maxMs: 30000, noSpeechMs: 8000 });
    await sleep(600);
    expect(await host.invoke("voice_stop_listen")).toEqual({ ok: true, value: null });
    const result = await recording;
    expect(result.ok).toBe(true);
    if (result.ok) {
      const seconds = ((result.value as number[]).length - 44) / 2 / 16000;
      expect(seconds).toBeGreaterThan(0.3);
      expect(seconds).toBeLessThan(5);
    }

    const speaking = host.invoke("voice_speak", {
      base: kernel.base,
      token: kernel.token,
      text: "This is a long sentence that the test stops before it ends, so the rest is never heard.",
    });
    const before = readFileSync(events, "utf8").split("\n").filter((l) => l.startsWith("params")).length;
    for (let i = 0; i < 100; i++) {
      if (readFileSync(events, "utf8").split("\n").filter((l) => l.startsWith("params")).length > before) break;
      await sleep(20);
    }
    await sleep(300);
    expect(await host.invoke("voice_stop_play")).toEqual({ ok: true, value: null });
    expect(await speaking).toEqual({ ok: true, value: null });
  });
});

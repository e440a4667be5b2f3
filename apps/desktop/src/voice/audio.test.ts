import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BlockVad } from "./blockVad";
import { NativeRecorder } from "./nativeRecorder";
import { NativeSpeaker } from "./nativeSpeaker";
import { EMPTY_CAPTURE } from "./recorder";
import { encodeWav16k } from "./wav";
import { RESUME_TIMEOUT_MESSAGE, WebSpeaker, type SpeechAudioContext, type SpeechSource } from "./webSpeaker";
import { BLOCK_FRAMES, WebRecorder, type BlockProcessor, type MicrophoneAccess, type RecorderAudioContext } from "./webRecorder";

async function bytes(blob: Blob): Promise<DataView> {
  return new DataView(await blob.arrayBuffer());
}

describe("WAV encoder", () => {
  it("resamples to 16 kHz mono PCM16 behind the standard 44-byte header", async () => {
    const wav = encodeWav16k(new Float32Array(48000), 48000);
    expect(wav.type).toBe("audio/wav");
    expect(wav.size).toBe(32044);
    const v = await bytes(wav);
    const ascii = (at: number) => String.fromCharCode(...[0, 1, 2, 3].map((i) => v.getUint8(at + i)));
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect([v.getUint32(4, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(34, true), v.getUint32(40, true)]).toEqual([
      32036, 1, 16000, 32000, 16, 32000,
    ]);
  });

  it("rounds, clamps and interpolates", async () => {
    const v = await bytes(encodeWav16k(new Float32Array([0.99999, -1.2, 0.5, 0]), 16000));
    expect([0, 1, 2, 3].map((i) => v.getInt16(44 + 2 * i, true))).toEqual([32767, -32768, 16384, 0]);
    const half = await bytes(encodeWav16k(new Float32Array([0, 1, 0, 1]), 32000));
    expect([v.byteLength, half.byteLength]).toEqual([52, 48]);
    expect(half.getInt16(44, true)).toBe(0);
  });

  it("an empty recording is a header alone", () => {
    expect(encodeWav16k(new Float32Array(0), 48000).size).toBe(44);
  });
});

describe("block voice detector", () => {
  it.each([
    ["speech after a quiet start", [0.001, 0.001, 0.001, 0.001, 0.2, 0.2, 0.001], true, 4],
    ["one loud block is no speech", [0.001, 0.001, 0.001, 0.001, 0.2, 0.001, 0.001], false, -1],
    ["speech already under way is found once a pause lowers the floor", [0.2, 0.25, 0.2, 0.2, 0.001, 0.001, 0.001, 0.001], true, 0],
  ])("%s", (_name, levels, heard, start) => {
    const vad = new BlockVad();
    for (const l of levels) vad.judge(l);
    expect([vad.heard, vad.speechStart]).toEqual([heard, start]);
  });
});

// ---- speakers ----------------------------------------------------------------------------------

class FakeSource implements SpeechSource {
  buffer: unknown = null;
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  constructor(private readonly log: string[]) {}
  connect(): void {}
  start(): void {
    this.started = true;
    this.log.push(`play ${String(this.buffer)}`);
  }
  stop(): void {
    this.stopped = true;
    this.onended?.();
  }
}

function fakeContext(log: string[], state = "running", resume: () => Promise<void> = async () => {}) {
  const sources: FakeSource[] = [];
  const ctx: SpeechAudioContext = {
    state,
    destination: {},
    resume,
    decodeAudioData: async (data) => new TextDecoder().decode(data),
    createBuffer: () => "silence",
    createBufferSource: () => {
      const s = new FakeSource(log);
      sources.push(s);
      return s;
    },
  };
  return { ctx, sources };
}

describe("web speaker", () => {
  it("fetches ahead, plays in order, and a stop silences, aborts and settles every sentence at once", async () => {
    const log: string[] = [];
    const signals: AbortSignal[] = [];
    const { ctx, sources } = fakeContext(log);
    const speaker = new WebSpeaker((text, signal) => {
      log.push(`fetch ${text}`);
      signals.push(signal);
      return new Promise((resolve, reject) => {
        signal.addEventListener("abort", () => reject(new Error("aborted")));
        if (text !== "tres") resolve(new TextEncoder().encode(text).buffer as ArrayBuffer);
      });
    }, () => ctx);
    const spoken = ["uno", "dos", "tres"].map((t) => speaker.speak(t));
    await vi.waitFor(() => expect(log).toContain("play uno"));
    expect(log.slice(0, 3)).toEqual(["fetch uno", "fetch dos", "fetch tres"]);
    await speaker.stop();
    const settled = await Promise.allSettled(spoken);
    expect(settled.map((s) => s.status)).toEqual(["fulfilled", "fulfilled", "fulfilled"]);
    expect(sources[0].stopped).toBe(true);
    expect(signals.every((s) => s.aborted)).toBe(true);
    expect(log.filter((l) => l.startsWith("play"))).toEqual(["play uno"]);
    // A sentence after the stop plays normally.
    const after = speaker.speak("cuatro");
    await vi.waitFor(() => expect(log.at(-1)).toBe("play cuatro"));
    sources.at(-1)?.onended?.();
    await after;
  });

  it("a failed fetch rejects only its sentence", async () => {
    const log: string[] = [];
    const { ctx, sources } = fakeContext(log);
    const speaker = new WebSpeaker(async (text) => {
      if (text === "mal") throw new Error("tts refused");
      return new TextEncoder().encode(text).buffer as ArrayBuffer;
    }, () => ctx);
    const bad = speaker.speak("mal");
    const good = speaker.speak("bien");
    await expect(bad).rejects.toThrow("tts refused");
    await vi.waitFor(() => expect(log).toEqual(["play bien"]));
    sources[0].onended?.();
    await good;
  });

  describe("with a context that never resumes", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    it("counts the timeout as a failed sentence and goes on", async () => {
      const log: string[] = [];
      const { ctx } = fakeContext(log, "suspended", () => new Promise(() => {}));
      const speaker = new WebSpeaker(async (text) => new TextEncoder().encode(text).buffer as ArrayBuffer, () => ctx);
      const first = speaker.speak("uno");
      const failed = expect(first).rejects.toThrow(RESUME_TIMEOUT_MESSAGE);
      await vi.advanceTimersByTimeAsync(3001);
      await failed;
    });
  });
});

describe("native speaker", () => {
  it("speaks through voice_speak one sentence at a time; a stop skips the queued ones", async () => {
    const calls: string[] = [];
    const pending: Array<() => void> = [];
    const speaker = new NativeSpeaker(
      async (name, args) => {
        calls.push(`${name} ${String(args.text ?? "")}`.trim());
        if (name === "voice_speak") await new Promise<void>((r) => pending.push(r));
        return null;
      },
      "http://127.0.0.1:4618",
      "tok",
    );
    const spoken = [speaker.speak("uno"), speaker.speak("dos")];
    await vi.waitFor(() => expect(calls).toEqual(["voice_speak uno"]));
    await speaker.stop();
    pending.shift()?.();
    await Promise.all(spoken);
    expect(calls).toEqual(["voice_speak uno", "voice_stop_play"]);
  });

  it("a host error text rejects that sentence with the text", async () => {
    const speaker = new NativeSpeaker(() => Promise.reject("tts: connection refused"), "b", "t");
    await expect(speaker.speak("hola")).rejects.toThrow("tts: connection refused");
  });
});

// ---- recorders ---------------------------------------------------------------------------------

/** A microphone whose blocks the test delivers, on a clock the test moves. */
function fakeMic(options: { openDelay?: Promise<void> } = {}) {
  let now = 0;
  let processor: BlockProcessor | null = null;
  const state = { trackStops: 0, closes: 0 };
  const ctx: RecorderAudioContext = {
    sampleRate: 48000,
    destination: {},
    resume: async () => {},
    close: async () => void state.closes++,
    createMediaStreamSource: () => ({ connect: () => {}, disconnect: () => {} }),
    createScriptProcessor: () => {
      processor = { onaudioprocess: null, connect: () => {}, disconnect: () => {} };
      return processor;
    },
  };
  const mic: MicrophoneAccess = {
    open: async () => {
      await options.openDelay;
      return { getTracks: () => [{ stop: () => void state.trackStops++ }] };
    },
    createContext: () => ctx,
    now: () => now,
  };
  const block = (level: number) => {
    now += (BLOCK_FRAMES / 48000) * 1000;
    processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => new Float32Array(BLOCK_FRAMES).fill(level) } });
  };
  const ready = () => vi.waitFor(() => expect(processor?.onaudioprocess).toBeTruthy());
  return { mic, block, ready, state };
}

describe("web recorder", () => {
  it("with nobody speaking ends empty after the no-speech time and releases the microphone", async () => {
    const { mic, block, ready, state } = fakeMic();
    const rec = new WebRecorder(mic);
    const result = rec.listen({ noSpeechMs: 1000 });
    await ready();
    for (let i = 0; i < 12; i++) block(0.001);
    expect(await result).toEqual(EMPTY_CAPTURE);
    expect([rec.listening, state.trackStops, state.closes]).toEqual([false, 1, 1]);
  });

  it("keeps speech from two blocks before it to the end of the silence window", async () => {
    const { mic, block, ready } = fakeMic();
    const levels: number[] = [];
    const rec = new WebRecorder(mic);
    const result = rec.listen({ silenceMs: 300, onLevel: (l) => levels.push(l) });
    await ready();
    for (const l of [0.001, 0.001, 0.001, 0.001, 0.001, 0.001, 0.3, 0.3, 0.3, 0.001, 0.001, 0.001, 0.001, 0.001]) block(l);
    const capture = await result;
    expect(capture.hadSpeech).toBe(true);
    // blocks 4..end of the silence window (4 quiet blocks of 85 ms after the last loud one)
    expect(capture.durationSec).toBeCloseTo((9 * BLOCK_FRAMES) / 48000, 5);
    expect(levels[6]).toBeCloseTo(0.3);
  });

  it("in manual mode ignores every limit and reports whether anything was loud", async () => {
    for (const [level, hadSpeech] of [[0.001, false], [0.05, true]] as const) {
      const { mic, block, ready } = fakeMic();
      const rec = new WebRecorder(mic);
      const result = rec.listen({ manualStop: true, maxMs: 100, noSpeechMs: 100 });
      await ready();
      for (let i = 0; i < 20; i++) block(i === 10 ? level : 0.001);
      expect(rec.listening).toBe(true);
      rec.stop();
      const capture = await result;
      expect([capture.wav !== null, capture.hadSpeech]).toEqual([true, hadSpeech]);
    }
  });

  it("a second listen is refused and a cancel during speech keeps nothing", async () => {
    const { mic, block, ready } = fakeMic();
    const rec = new WebRecorder(mic);
    const result = rec.listen();
    await expect(rec.listen()).rejects.toThrow("ya estoy escuchando");
    await ready();
    for (const l of [0.001, 0.001, 0.001, 0.001, 0.3, 0.3]) block(l);
    rec.cancel();
    expect(await result).toEqual(EMPTY_CAPTURE);
  });

  it("a stop or cancel issued while the microphone opens is applied once it is open", async () => {
    // Before the fix such a stop was lost and a manual recording ran on until the next one.
    for (const end of ["cancel", "stop"] as const) {
      let opened!: () => void;
      const { mic, state } = fakeMic({ openDelay: new Promise<void>((r) => (opened = r)) });
      const rec = new WebRecorder(mic);
      const result = rec.listen({ manualStop: true });
      rec[end]();
      opened();
      expect(await result).toEqual(EMPTY_CAPTURE); // ended before any block arrived
      expect(rec.listening).toBe(false);
      expect(state.trackStops).toBe(1);
    }
  });
});

describe("native recorder", () => {
  it("asks voice_listen with the caller's limits and wraps the bytes as a WAV", async () => {
    const calls: Array<[string, Record<string, unknown>]> = [];
    const answers: unknown[] = [[82, 73, 70, 70], []];
    const rec = new NativeRecorder(async (name, args) => {
      calls.push([name, args]);
      return answers.shift();
    });
    const first = await rec.listen({ manualStop: true, maxMs: 120000 });
    expect(calls[0]).toEqual(["voice_listen", { manual: true, silenceMs: 1100, maxMs: 120000, noSpeechMs: 8000 }]);
    expect([first.hadSpeech, first.durationSec, first.wav?.type, first.wav?.size]).toEqual([true, 0, "audio/wav", 4]);
    expect(await rec.listen()).toEqual(EMPTY_CAPTURE);
  });

  it("refuses a second recording, and a host error text rejects with that text", async () => {
    let fail!: (e: unknown) => void;
    const rec = new NativeRecorder((name) => (name === "voice_listen" ? new Promise((_, reject) => (fail = reject)) : Promise.resolve(null)));
    const first = rec.listen();
    await expect(rec.listen()).rejects.toThrow("ya estoy escuchando");
    fail("no encontré un micrófono");
    await expect(first).rejects.toThrow("no encontré un micrófono");
    expect(rec.listening).toBe(false);
  });
});

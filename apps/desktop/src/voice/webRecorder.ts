// Recording in a plain browser: the microphone with echo cancellation, noise suppression and
// automatic gain, judged block by block (4096 frames) and encoded once at the end.
import { BlockVad } from "./blockVad";
import { ALREADY_LISTENING, EMPTY_CAPTURE, RECORDER_DEFAULTS, type CaptureResult, type Recorder, type RecorderOptions } from "./recorder";
import { encodeWav16k } from "./wav";

export const BLOCK_FRAMES = 4096;
const SPEECH_LEVEL = 0.012;
/** Blocks kept before the detected start of speech (about 170 ms at 48 kHz). */
const PRE_ROLL_BLOCKS = 2;

/** The parts of the media and Web Audio interfaces the recorder uses (fakes in tests). */
export interface MicStream {
  getTracks(): Array<{ stop(): void }>;
}
export interface BlockEvent {
  inputBuffer: { getChannelData(channel: number): Float32Array };
}
export interface BlockProcessor {
  onaudioprocess: ((event: BlockEvent) => void) | null;
  connect(destination: unknown): void;
  disconnect(): void;
}
export interface RecorderAudioContext {
  readonly sampleRate: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  createMediaStreamSource(stream: MicStream): { connect(node: unknown): void; disconnect(): void };
  createScriptProcessor(frames: number, inputs: number, outputs: number): BlockProcessor;
}
export interface MicrophoneAccess {
  open(): Promise<MicStream>;
  createContext(): RecorderAudioContext;
  now(): number;
}

export const browserMicrophone: MicrophoneAccess = {
  open: () =>
    navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    }) as Promise<MicStream>,
  createContext: () => new AudioContext() as unknown as RecorderAudioContext,
  now: () => performance.now(),
};

type EndReason = "stop" | "cancel" | "timeout" | "nospeech" | "vad";
interface Block {
  samples: Float32Array;
  rms: number;
}

export class WebRecorder implements Recorder {
  private active = false;
  private finish: ((reason: EndReason) => void) | null = null;
  // A stop or cancel that arrived while the microphone was still opening.
  private early: "stop" | "cancel" | null = null;

  constructor(private readonly mic: MicrophoneAccess = browserMicrophone) {}

  get listening(): boolean {
    return this.active;
  }

  async listen(options: RecorderOptions = {}): Promise<CaptureResult> {
    if (this.active) throw new Error(ALREADY_LISTENING);
    this.active = true;
    this.early = null;
    let stream: MicStream | null = null;
    let ctx: RecorderAudioContext | null = null;
    try {
      stream = await this.mic.open();
      ctx = this.mic.createContext();
      await ctx.resume();
      return await this.capture(stream, ctx, options);
    } finally {
      this.active = false;
      this.finish = null;
      this.early = null;
      for (const track of stream?.getTracks() ?? []) track.stop();
      ctx?.close().catch(() => {});
    }
  }

  stop(): void {
    if (this.finish) this.finish("stop");
    else if (this.active && this.early === null) this.early = "stop";
  }

  cancel(): void {
    if (this.finish) this.finish("cancel");
    else if (this.active) this.early = "cancel";
  }

  private capture(stream: MicStream, ctx: RecorderAudioContext, options: RecorderOptions): Promise<CaptureResult> {
    const manual = options.manualStop === true;
    const maxMs = options.maxMs ?? RECORDER_DEFAULTS.maxMs;
    const silenceMs = options.silenceMs ?? RECORDER_DEFAULTS.silenceMs;
    const noSpeechMs = options.noSpeechMs ?? RECORDER_DEFAULTS.noSpeechMs;
    const rate = ctx.sampleRate;
    const source = ctx.createMediaStreamSource(stream);
    const processor = ctx.createScriptProcessor(BLOCK_FRAMES, 1, 1);
    const blocks: Block[] = [];
    const judgedAt: number[] = [];
    const vad = new BlockVad();
    const start = this.mic.now();
    let lastVoiceAt = start;

    return new Promise<CaptureResult>((resolve) => {
      const end = (reason: EndReason) => {
        if (!this.finish) return;
        this.finish = null;
        processor.onaudioprocess = null;
        try {
          processor.disconnect();
          source.disconnect();
        } catch {
          // already disconnected
        }
        resolve(this.result(reason, manual, vad, blocks, rate));
      };
      processor.onaudioprocess = (event) => {
        const samples = new Float32Array(event.inputBuffer.getChannelData(0));
        let sum = 0;
        for (const s of samples) sum += s * s;
        const rms = samples.length ? Math.sqrt(sum / samples.length) : 0;
        blocks.push({ samples, rms });
        options.onLevel?.(rms);
        const now = this.mic.now();
        judgedAt.push(now);
        if (vad.judge(rms)) lastVoiceAt = judgedAt[vad.lastVoice];
        if (manual) return;
        if (now - start > maxMs) end("timeout");
        else if (!vad.heard && now - start > noSpeechMs) end("nospeech");
        else if (vad.heard && now - lastVoiceAt > silenceMs) end("vad");
      };
      source.connect(processor);
      processor.connect(ctx.destination);
      this.finish = end;
      if (this.early) end(this.early);
    });
  }

  private result(reason: EndReason, manual: boolean, vad: BlockVad, blocks: Block[], rate: number): CaptureResult {
    if (reason === "cancel" || (!manual && !vad.heard)) return EMPTY_CAPTURE;
    const kept = blocks.slice(manual ? 0 : Math.max(0, vad.speechStart - PRE_ROLL_BLOCKS));
    const length = kept.reduce((n, b) => n + b.samples.length, 0);
    if (length === 0) return EMPTY_CAPTURE;
    const all = new Float32Array(length);
    let at = 0;
    for (const b of kept) {
      all.set(b.samples, at);
      at += b.samples.length;
    }
    const hadSpeech = manual ? kept.some((b) => b.rms > SPEECH_LEVEL) : true;
    return { wav: encodeWav16k(all, rate), hadSpeech, durationSec: length / rate };
  }
}

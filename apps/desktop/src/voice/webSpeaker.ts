// Speech in a plain browser: sentences are fetched ahead while earlier ones play, decoded and
// played through Web Audio. A stop silences the sound, abandons the fetches and settles every
// skipped sentence at once.
import type { Speaker } from "./speaker";

export type FetchSpeech = (text: string, signal: AbortSignal) => Promise<Blob | ArrayBuffer>;

/** The part of Web Audio the speaker uses (a fake in tests). */
export interface SpeechAudioContext {
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  decodeAudioData(data: ArrayBuffer): Promise<unknown>;
  createBuffer(channels: number, length: number, rate: number): unknown;
  createBufferSource(): SpeechSource;
}

export interface SpeechSource {
  buffer: unknown;
  onended: (() => void) | null;
  connect(destination: unknown): void;
  start(): void;
  stop(): void;
}

/** A suspended context that does not resume (no user gesture yet) must not hold the queue. */
export const RESUME_TIMEOUT_MS = 3000;
export const RESUME_TIMEOUT_MESSAGE = "el audio del navegador no arrancó";

function browserContext(): SpeechAudioContext {
  const w = window as unknown as { AudioContext?: new () => SpeechAudioContext; webkitAudioContext?: new () => SpeechAudioContext };
  const Ctor = w.AudioContext ?? w.webkitAudioContext;
  if (!Ctor) throw new Error("Web Audio no disponible");
  return new Ctor();
}

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

export class WebSpeaker implements Speaker {
  private queue: Promise<void> = Promise.resolve();
  private generation = 0;
  private ctx: SpeechAudioContext | null = null;
  private current: SpeechSource | null = null;
  private aborter = new AbortController();
  private readonly skipped = new Set<() => void>();

  constructor(
    private readonly fetchSpeech: FetchSpeech,
    private readonly createContext: () => SpeechAudioContext = browserContext,
  ) {}

  unlock(): void {
    try {
      const ctx = this.context();
      ctx.resume().catch(() => {});
      const source = ctx.createBufferSource();
      source.buffer = ctx.createBuffer(1, 1, 22050);
      source.connect(ctx.destination);
      source.start();
    } catch {
      // Unlocking is a courtesy to autoplay rules; the first sentence tries again.
    }
  }

  speak(text: string): Promise<void> {
    const g = this.generation;
    const audio = this.fetchSpeech(text, this.aborter.signal).then((b) => (b instanceof ArrayBuffer ? b : b.arrayBuffer()));
    audio.catch(() => {}); // its failure is reported when its turn comes
    const turn = this.queue.then(async () => {
      if (this.generation !== g) return;
      const bytes = await audio;
      if (this.generation !== g) return;
      await this.play(bytes, g);
    });
    this.queue = turn.catch(() => {});
    let settle!: () => void;
    const skip = new Promise<void>((resolve) => (settle = resolve));
    this.skipped.add(settle);
    return Promise.race([turn, skip]).finally(() => this.skipped.delete(settle));
  }

  async stop(): Promise<void> {
    this.generation++;
    this.aborter.abort();
    this.aborter = new AbortController();
    const playing = this.current;
    this.current = null;
    try {
      playing?.stop();
    } catch {
      // already ended
    }
    this.queue = Promise.resolve();
    for (const settle of this.skipped) settle();
    this.skipped.clear();
  }

  private context(): SpeechAudioContext {
    this.ctx ??= this.createContext();
    return this.ctx;
  }

  private async play(bytes: ArrayBuffer, g: number): Promise<void> {
    const ctx = this.context();
    if (ctx.state === "suspended") await withTimeout(ctx.resume(), RESUME_TIMEOUT_MS, RESUME_TIMEOUT_MESSAGE);
    const buffer = await ctx.decodeAudioData(bytes);
    if (this.generation !== g) return;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(ctx.destination);
    this.current = source;
    await new Promise<void>((resolve) => {
      source.onended = () => {
        if (this.current === source) this.current = null;
        resolve();
      };
      source.start();
    });
  }
}

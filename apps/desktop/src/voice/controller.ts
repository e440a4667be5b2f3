// The voice as the user meets it: a passive listener waiting for the wake word, an awake loop in
// which every utterance goes to the conversation, spoken interruption, rest, and dictation. One
// controller per chat view; it owns a recorder, a speaker and a conversation.
import { t } from "../i18n";
import { realClock, sleep, type Clock } from "./clock";
import { Conversation, ENGLISH_ACKS, ENGLISH_PHRASES, type ConversationKernel, type ConversationState } from "./conversation";
import { findWakeWord, isRest, isWake } from "./intents";
import { greeting } from "./lines";
import type { CaptureResult, Recorder } from "./recorder";
import type { Speaker } from "./speaker";
import type { VoiceLang } from "./vocabulary";

export type VoiceMode = "off" | "asleep" | "awake";
export type OrbMode = "listening" | "speaking" | "thinking" | "idle";

export interface ControllerKernel extends ConversationKernel {
  transcribe(audio: Blob): Promise<{ text: string }>;
}

export interface ControllerCallbacks {
  onOrb?: (mode: OrbMode) => void;
  onLabel?: (text: string) => void;
  onAwake?: (awake: boolean) => void;
  onApprovalText?: (text: string) => void;
  onSessionCreated?: (id: string) => void;
  onError?: (message: string) => void;
}

export interface ControllerOptions {
  kernel: ControllerKernel;
  recorder: Recorder;
  speaker: Speaker;
  cwd: string;
  lang: VoiceLang;
  /** Inside the desktop host: enables voice barge-in while the agent speaks. */
  inHost: boolean;
  callbacks?: ControllerCallbacks;
  clock?: Clock;
  hour?: () => number;
  /** For tests: the conversation's own timings. */
  conversation?: { ackAfterMs?: number; approvalTimeoutMs?: number; sseSettleMs?: number };
}

export const MIC_FAILED = "No pude abrir el micrófono — revisa el permiso en Ajustes del sistema";
/** After cancelling a recording, how long to wait for the recorder to let go before giving up. */
const RECORDER_RELEASE_MS = 2000;
const RECORDER_POLL_MS = 25;
const BUSY_RETRY_MS = 250;

const AWAKE_LIMITS = { silenceMs: 900, noSpeechMs: 8000, maxMs: 30000 };
const ASLEEP_LIMITS = { silenceMs: 900, noSpeechMs: 60000, maxMs: 15000 };
const WATCH_LIMITS = { silenceMs: 400, noSpeechMs: 2200, maxMs: 3200 };
const DICTATION_MAX_MS = 120000;

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export class VoiceController {
  mode: VoiceMode = "off";
  readonly levelRef = { current: 0 };
  private orchState: ConversationState = "idle";
  private listeningNow = false;
  private idleWindows = 0;
  private dictating = false;
  private watching = false;
  private disposed = false;
  // One listening loop at a time: a chain whose token went stale ends after its recording.
  private loopToken = 0;
  private readonly orch: Conversation;
  private readonly recorder: Recorder;
  private readonly speaker: Speaker;
  private readonly kernel: ControllerKernel;
  private readonly callbacks: ControllerCallbacks;
  private readonly clock: Clock;
  private readonly lang: VoiceLang;
  private readonly inHost: boolean;
  private readonly hour: () => number;

  constructor(options: ControllerOptions) {
    this.recorder = options.recorder;
    this.speaker = options.speaker;
    this.kernel = options.kernel;
    this.callbacks = options.callbacks ?? {};
    this.clock = options.clock ?? realClock;
    this.lang = options.lang;
    this.inHost = options.inHost;
    this.hour = options.hour ?? (() => new Date().getHours());
    const english = options.lang === "en";
    this.orch = new Conversation(
      options.kernel,
      options.speaker,
      {
        onState: (s) => this.onConversationState(s),
        onSessionCreated: (id) => this.callbacks.onSessionCreated?.(id),
        onApprovalText: (text) => this.callbacks.onApprovalText?.(text),
        onAwaitingReply: () => void this.listen(),
        onTurnDone: () => {
          if (this.mode === "awake" && !this.disposed) void this.listen();
        },
        onError: (message) => this.callbacks.onError?.(message),
      },
      {
        cwd: options.cwd,
        lang: options.lang,
        clock: this.clock,
        ...(english ? { phrases: ENGLISH_PHRASES, ackPhrases: ENGLISH_ACKS } : {}),
        ...options.conversation,
      },
    );
  }

  get orchestratorState(): ConversationState {
    return this.orchState;
  }

  get isDictating(): boolean {
    return this.dictating;
  }

  get listening(): boolean {
    return this.listeningNow;
  }

  attachSession(id: string | null): void {
    this.orch.attach(id);
  }

  startPassive(): void {
    if (this.disposed || this.mode !== "off") return;
    this.mode = "asleep";
    void this.listen();
  }

  async wake(withGreeting: boolean): Promise<void> {
    if (this.disposed) return;
    this.speaker.unlock?.();
    if (this.orchState !== "idle") await this.orch.bargeIn();
    this.mode = "awake";
    this.idleWindows = 0;
    this.callbacks.onAwake?.(true);
    this.callbacks.onLabel?.(t("Te escucho…"));
    if (withGreeting) await this.speakLine(greeting(this.hour(), this.lang));
    if (this.disposed || this.mode !== "awake") return;
    // A running recording goes on, now awake; otherwise start one.
    if (!this.recorder.listening) void this.listen();
  }

  async sleep(withFarewell: boolean): Promise<void> {
    if (this.mode === "awake") {
      if (withFarewell) await this.speakLine(t("Aquí estaré cuando me necesites."));
      else await this.orch.bargeIn();
    }
    if (this.mode !== "off") this.mode = "asleep";
    this.callbacks.onAwake?.(false);
    this.callbacks.onApprovalText?.("");
    if (this.mode !== "off" && !this.recorder.listening) void this.listen();
  }

  suspend(): void {
    this.mode = "off";
    this.loopToken++;
    this.recorder.cancel();
    void this.orch.bargeIn();
    this.callbacks.onAwake?.(false);
  }

  dispose(): void {
    this.disposed = true;
    this.mode = "off";
    this.loopToken++;
    this.recorder.cancel();
    void this.speaker.stop();
    this.orch.dispose();
  }

  async bargeIn(): Promise<void> {
    await this.orch.bargeIn();
    if (this.mode === "awake" && !this.disposed) void this.listen();
  }

  /** Speaks a line as given (not cleaned, not part of a turn). */
  async speakLine(text: string): Promise<void> {
    try {
      await this.speaker.speak(text);
    } catch (failure) {
      this.callbacks.onError?.(messageOf(failure));
    }
  }

  /** Records until `dictateStop`; the transcript, or null when nothing was said. */
  async dictate(onLevel?: (level: number) => void): Promise<string | null> {
    if (this.dictating || this.disposed) return null;
    this.dictating = true;
    this.loopToken++;
    try {
      this.recorder.cancel();
      await this.recorderReleased();
      const capture = await this.recorder.listen({
        manualStop: true,
        maxMs: DICTATION_MAX_MS,
        onLevel: (level) => {
          this.levelRef.current = level;
          onLevel?.(level);
        },
      });
      if (!capture.wav || !capture.hadSpeech) return null;
      const text = (await this.kernel.transcribe(capture.wav)).text.trim();
      return text ? text : null;
    } finally {
      this.dictating = false;
      this.levelRef.current = 0;
      if (this.mode !== "off" && !this.disposed) void this.listen();
    }
  }

  dictateStop(): void {
    this.recorder.stop();
  }

  /** The listening loop: records one utterance and acts on it. */
  async listen(): Promise<void> {
    if (this.halted()) return;
    const token = ++this.loopToken;
    if (this.recorder.listening) {
      this.recorder.cancel();
      this.clock.set(() => {
        if (token === this.loopToken) void this.listen();
      }, BUSY_RETRY_MS);
      return;
    }
    const awake = this.mode === "awake";
    this.listeningNow = true;
    this.reportOrb();
    this.callbacks.onLabel?.(this.listenLabel(awake));
    let capture: CaptureResult;
    try {
      capture = await this.recorder.listen({
        manualStop: false,
        ...(awake ? AWAKE_LIMITS : ASLEEP_LIMITS),
        onLevel: (level) => (this.levelRef.current = level),
      });
    } catch {
      if (token !== this.loopToken) return;
      this.listeningNow = false;
      this.mode = "off";
      this.callbacks.onAwake?.(false);
      this.callbacks.onError?.(t(MIC_FAILED));
      this.reportOrb();
      return;
    }
    if (token !== this.loopToken) return;
    this.listeningNow = false;
    this.levelRef.current = 0;
    this.reportOrb();
    if (this.halted()) return;
    const nowAwake = this.mode === "awake";
    if (!capture.wav || !capture.hadSpeech) {
      // Silence while an approval waits for its answer does not send the voice to sleep.
      if (nowAwake && this.orchState !== "awaiting_approval" && ++this.idleWindows >= 2) {
        this.mode = "asleep";
        this.idleWindows = 0;
        this.callbacks.onAwake?.(false);
      }
      void this.listen();
      return;
    }
    this.idleWindows = 0;
    if (nowAwake) this.callbacks.onLabel?.(t("Un momento…"));
    let text = "";
    try {
      text = (await this.kernel.transcribe(capture.wav)).text.trim();
    } catch {
      text = "";
    }
    if (token !== this.loopToken || this.halted()) return;
    if (!text) {
      void this.listen();
      return;
    }
    await this.handleUtterance(text, token);
  }

  private async handleUtterance(text: string, token: number): Promise<void> {
    if (this.mode === "asleep") {
      if (isWake(text, this.lang)) await this.wake(true);
      else void this.listen();
      return;
    }
    if (isRest(text, this.lang)) {
      await this.sleep(true);
      return;
    }
    try {
      if (await this.orch.onUserReply(text)) {
        if (this.orch.state === "idle") {
          this.mode = "asleep";
          this.callbacks.onAwake?.(false);
        }
        if (token === this.loopToken) void this.listen();
        return;
      }
      await this.orch.say(text);
    } catch (failure) {
      this.callbacks.onError?.(messageOf(failure));
      if (token === this.loopToken) void this.listen();
    }
  }

  /** Voice barge-in while the agent speaks (host only): listens for the wake word. */
  async interruptWatch(): Promise<void> {
    if (this.watching || !this.inHost || this.disposed || this.mode === "off") return;
    this.watching = true;
    try {
      const speaking = () => !this.disposed && this.orchState === "speaking" && this.mode !== "off" && !this.dictating;
      // The loop's recording was just cancelled; give the microphone a moment to be released.
      await this.recorderReleased();
      while (speaking()) {
        if (this.recorder.listening) return;
        let capture: CaptureResult;
        try {
          capture = await this.recorder.listen({ manualStop: false, ...WATCH_LIMITS });
        } catch {
          return;
        }
        if (!speaking()) return;
        if (!capture.wav || !capture.hadSpeech) continue;
        let text = "";
        try {
          text = (await this.kernel.transcribe(capture.wav)).text;
        } catch {
          continue;
        }
        if (!speaking()) return;
        const found = findWakeWord(text, this.lang);
        if (!found.hit) continue;
        await this.orch.bargeIn();
        this.mode = "awake";
        this.idleWindows = 0;
        this.callbacks.onAwake?.(true);
        await this.afterBargeIn(found.rest);
        return;
      }
    } finally {
      this.watching = false;
    }
  }

  private async afterBargeIn(rest: string): Promise<void> {
    if (rest.split(/\s+/).filter(Boolean).length < 2) {
      void this.listen();
      return;
    }
    try {
      if (await this.orch.onUserReply(rest)) {
        void this.listen();
        return;
      }
      await this.orch.say(rest);
    } catch (failure) {
      this.callbacks.onError?.(messageOf(failure));
      void this.listen();
    }
  }

  private onConversationState(state: ConversationState): void {
    this.orchState = state;
    if (state === "speaking") {
      // The host's microphone has no echo cancellation: a recording left running now would hear
      // the agent and answer it. Discard it; the interrupt watch listens instead.
      if (this.listeningNow) {
        this.loopToken++;
        this.listeningNow = false;
        this.recorder.cancel();
      }
      void this.interruptWatch();
    } else if (this.watching) {
      this.recorder.cancel();
    }
    this.reportOrb();
  }

  /** Re-read after every wait: the mode may have changed meanwhile. */
  private halted(): boolean {
    return this.disposed || this.mode === "off" || this.dictating;
  }

  private reportOrb(): void {
    const s = this.orchState;
    const orb: OrbMode = this.listeningNow
      ? "listening"
      : s === "speaking" || s === "awaiting_approval"
        ? "speaking"
        : s === "thinking"
          ? "thinking"
          : "idle";
    this.callbacks.onOrb?.(orb);
  }

  private listenLabel(awake: boolean): string {
    if (!awake) return t("Di «hola Kelo» para hablarme");
    return this.orchState === "awaiting_approval" ? t("Te escucho — ¿sí, no, o siempre?") : t("Te escucho…");
  }

  private async recorderReleased(): Promise<void> {
    for (let waited = 0; this.recorder.listening && waited < RECORDER_RELEASE_MS; waited += RECORDER_POLL_MS) {
      await sleep(this.clock, RECORDER_POLL_MS);
    }
  }
}

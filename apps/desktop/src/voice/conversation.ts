// One spoken conversation with the agents: an utterance becomes a kernel turn with origin
// "voice", and the streamed answer is spoken sentence by sentence while it arrives. It fills a
// slow start with a short acknowledgement, asks approvals aloud and resolves them from spoken
// replies, and drops everything on a barge-in. It knows nothing of microphones or wake words.
import type { KernelEvent } from "../kernel/records";
import type { ApprovalDecision, Session, StartTurnAnswer } from "../kernel/records";
import { realClock, sleep, type Clock, type TimerHandle } from "./clock";
import { classifyReply } from "./intents";
import { approvalQuestion } from "./lines";
import type { Speaker } from "./speaker";
import { cleanForSpeech } from "./speechText";
import { SentenceSplitter } from "./splitter";
import type { VoiceLang } from "./vocabulary";

export type ConversationState = "idle" | "thinking" | "speaking" | "awaiting_approval";

/** The kernel operations the conversation uses. */
export interface ConversationKernel {
  createSession(fields: { routeText: string; cwd: string; title: string }): Promise<Session>;
  startTurn(id: string, text: string, attachments: [], origin: "voice"): Promise<StartTurnAnswer>;
  events(filter: { session: string }, handler: (event: KernelEvent) => void): () => void;
  interrupt(id: string): Promise<unknown>;
  resolveApproval(id: string, decision: ApprovalDecision): Promise<unknown>;
  stopAll(): Promise<unknown>;
}

export interface ConversationPhrases {
  turnError: string;
  noReplyDeny: string;
  approvalDetail: string;
  approvalUnclear: string;
  voiceFailed: string;
}

export const SPANISH_PHRASES: ConversationPhrases = {
  turnError: "Hubo un error con esa tarea.",
  noReplyDeny: "No escuché respuesta, así que lo dejo sin hacer.",
  approvalDetail: "Es una acción que el agente quiere ejecutar. ¿Sí o no?",
  approvalUnclear: "No te entendí. ¿Sí, no, o siempre?",
  voiceFailed: "La voz falló",
};

export const ENGLISH_PHRASES: ConversationPhrases = {
  turnError: "Something went wrong with that task.",
  noReplyDeny: "I didn't hear an answer, so I'm leaving it undone.",
  approvalDetail: "It's an action the agent wants to run. Yes or no?",
  approvalUnclear: "I didn't catch that. Yes, no, or always?",
  voiceFailed: "The voice failed",
};

export const SPANISH_ACKS = ["Voy.", "Dame un segundo.", "Trabajando en eso."];
export const ENGLISH_ACKS = ["On it.", "One moment.", "Working on it."];

export interface ConversationConfig {
  ackAfterMs: number;
  ackPhrases: string[];
  approvalTimeoutMs: number;
  cwd: string;
  sseSettleMs: number;
  lang: VoiceLang;
  phrases: ConversationPhrases;
  clock: Clock;
}

export const CONVERSATION_DEFAULTS: ConversationConfig = {
  ackAfterMs: 1500,
  ackPhrases: SPANISH_ACKS,
  approvalTimeoutMs: 120000,
  cwd: "~",
  sseSettleMs: 150,
  lang: "es",
  phrases: SPANISH_PHRASES,
  clock: realClock,
};

export interface ConversationCallbacks {
  onState?: (state: ConversationState) => void;
  onSessionCreated?: (id: string) => void;
  onApprovalText?: (text: string) => void;
  onAwaitingReply?: () => void;
  onTurnDone?: () => void;
  onError?: (message: string) => void;
  onSentence?: (sentence: string) => void;
}

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export class Conversation {
  private current: ConversationState = "idle";
  private sessionId: string | null = null;
  private turnId: string | null = null;
  private closeEvents: (() => void) | null = null;
  private splitter = new SentenceSplitter();
  private spokeAnything = false;
  private turnOpen = false;
  private readonly pendingQueuedTurns = new Set<string>();
  private readonly pendingSpeech = new Set<Promise<void>>();
  private ackIndex = 0;
  private ackTimer: TimerHandle | null = null;
  private pendingApproval: string | null = null;
  private approvalTimer: TimerHandle | null = null;
  // While a turn's POST is pending its id is unknown: turns started meanwhile are remembered.
  private postPending = false;
  private readonly startedDuringPost = new Set<string>();
  // Turns dropped by a barge-in or a stop: their late events are never spoken.
  private readonly abandoned = new Set<string>();
  // Raised by every barge-in or stop, so work begun before it does not act after it.
  private epoch = 0;
  private disposed = false;
  private readonly config: ConversationConfig;

  constructor(
    private readonly kernel: ConversationKernel,
    private readonly speaker: Speaker,
    private readonly callbacks: ConversationCallbacks = {},
    config: Partial<ConversationConfig> = {},
  ) {
    this.config = { ...CONVERSATION_DEFAULTS, ...config };
  }

  get state(): ConversationState {
    return this.current;
  }

  get session(): string | null {
    return this.sessionId;
  }

  /** Sends one utterance as a turn. Creating the session or subscribing may fail (rejects). */
  async say(text: string): Promise<void> {
    const id = await this.ensureSession(text);
    const epoch = this.epoch;
    this.setState("thinking");
    this.turnOpen = true;
    this.splitter = new SentenceSplitter();
    this.spokeAnything = false;
    this.startAck();
    this.turnId = null;
    this.postPending = true;
    this.startedDuringPost.clear();
    try {
      const answer = await this.kernel.startTurn(id, text, [], "voice");
      if (this.epoch !== epoch) {
        this.abandoned.add(answer.turnId);
        return;
      }
      if (answer.status === "queued" && !this.startedDuringPost.has(answer.turnId)) this.pendingQueuedTurns.add(answer.turnId);
      else this.turnId = answer.turnId;
    } catch (failure) {
      if (this.epoch !== epoch) return;
      this.cancelAck();
      this.turnOpen = false;
      this.setState("idle");
      this.callbacks.onError?.(messageOf(failure));
      this.callbacks.onTurnDone?.();
    } finally {
      this.postPending = false;
      this.startedDuringPost.clear();
    }
  }

  /** Offers an utterance as a reply; true when it was consumed (a stop, or an approval answer). */
  async onUserReply(text: string): Promise<boolean> {
    const intent = classifyReply(text, this.config.lang);
    if (intent === "stop_all") {
      this.abandonTurns();
      this.clearApproval();
      this.cancelAck();
      this.turnOpen = false;
      this.setState("idle");
      await this.speaker.stop();
      await this.kernel.stopAll();
      return true;
    }
    const approval = this.pendingApproval;
    if (approval === null) return false;
    if (intent === "allow" || intent === "deny" || intent === "allow_always") {
      this.clearApproval();
      this.kernel.resolveApproval(approval, intent).catch(() => {});
      this.setState("thinking");
      return true;
    }
    await this.speakOut(intent === "detail" ? this.config.phrases.approvalDetail : this.config.phrases.approvalUnclear);
    if (this.pendingApproval === approval) this.callbacks.onAwaitingReply?.();
    return true;
  }

  /** Stops speaking and interrupts the running turn; the conversation goes idle, no turn-done. */
  async bargeIn(): Promise<void> {
    if (this.current === "idle") return;
    const interruptible = this.turnOpen || this.pendingQueuedTurns.size > 0;
    this.abandonTurns();
    this.clearApproval();
    this.cancelAck();
    this.turnOpen = false;
    this.setState("idle");
    await this.speaker.stop();
    if (this.sessionId && interruptible) this.kernel.interrupt(this.sessionId).catch(() => {});
  }

  /** Follows the session the chat shows; its events are subscribed at the next utterance. */
  attach(id: string | null): void {
    if (id === this.sessionId) return;
    this.dropSession();
    this.sessionId = id;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelAck();
    this.clearApproval();
    this.dropSession();
  }

  // ---- internals ----

  private setState(state: ConversationState): void {
    if (state === this.current) return;
    this.current = state;
    this.callbacks.onState?.(state);
  }

  private async ensureSession(text: string): Promise<string> {
    if (!this.sessionId) {
      const session = await this.kernel.createSession({ routeText: text, cwd: this.config.cwd, title: text.slice(0, 60) });
      this.sessionId = session.id;
      this.callbacks.onSessionCreated?.(session.id);
    }
    const id = this.sessionId;
    if (!this.closeEvents) {
      this.closeEvents = this.kernel.events({ session: id }, (event) => this.onEvent(event));
      if (this.config.sseSettleMs > 0) await sleep(this.config.clock, this.config.sseSettleMs);
    }
    return id;
  }

  private dropSession(): void {
    this.closeEvents?.();
    this.closeEvents = null;
    this.sessionId = null;
    this.pendingQueuedTurns.clear();
  }

  private abandonTurns(): void {
    this.epoch++;
    if (this.turnId) this.abandoned.add(this.turnId);
    for (const id of this.pendingQueuedTurns) this.abandoned.add(id);
    for (const id of this.startedDuringPost) this.abandoned.add(id);
    this.pendingQueuedTurns.clear();
    this.turnId = null;
  }

  private startAck(): void {
    this.cancelAck();
    this.ackTimer = this.config.clock.set(() => {
      this.ackTimer = null;
      if (this.spokeAnything || this.current !== "thinking") return;
      const phrases = this.config.ackPhrases;
      const phrase = phrases[this.ackIndex % phrases.length];
      this.ackIndex++;
      void this.speakOut(phrase);
    }, this.config.ackAfterMs);
  }

  private cancelAck(): void {
    if (this.ackTimer !== null) this.config.clock.clear(this.ackTimer);
    this.ackTimer = null;
  }

  private clearApproval(): void {
    if (this.approvalTimer !== null) this.config.clock.clear(this.approvalTimer);
    this.approvalTimer = null;
    this.pendingApproval = null;
  }

  private speakOut(text: string): Promise<void> {
    this.callbacks.onSentence?.(text);
    const spoken = cleanForSpeech(text);
    if (!spoken) return Promise.resolve();
    const done = this.speaker.speak(spoken).catch((failure) => {
      this.callbacks.onError?.(`${this.config.phrases.voiceFailed}: ${messageOf(failure)}`);
    });
    this.pendingSpeech.add(done);
    void done.finally(() => this.pendingSpeech.delete(done));
    return done;
  }

  private speakSentence(sentence: string): void {
    this.spokeAnything = true;
    if (this.current !== "awaiting_approval") this.setState("speaking");
    void this.speakOut(sentence);
  }

  private onEvent(event: KernelEvent): void {
    if (this.disposed) return;
    const turn = event.turnId;
    if (turn && this.abandoned.has(turn)) return;
    const payload = (event.payload ?? {}) as Record<string, unknown>;
    if (event.type === "turn.started" && turn) {
      if (this.postPending) this.startedDuringPost.add(turn);
      if (this.pendingQueuedTurns.has(turn)) {
        this.pendingQueuedTurns.delete(turn);
        this.turnId = turn;
        this.turnOpen = true;
        this.splitter = new SentenceSplitter();
        this.spokeAnything = false;
        if (this.current === "idle") this.setState("thinking");
        return;
      }
    }
    if ((event.type === "turn.interrupted" || event.type === "turn.failed") && turn) this.pendingQueuedTurns.delete(turn);
    if (turn && this.turnId && turn !== this.turnId && event.type !== "approval.asked") return;
    switch (event.type) {
      case "message.delta":
        for (const sentence of this.splitter.push(typeof payload.text === "string" ? payload.text : "")) this.speakSentence(sentence);
        return;
      case "approval.asked":
        void this.askApproval(payload);
        return;
      case "approval.resolved":
        if (this.pendingApproval !== null && String(payload.approvalId) === this.pendingApproval) {
          this.clearApproval();
          if (this.current === "awaiting_approval") this.setState("thinking");
        }
        return;
      case "turn.completed":
      case "turn.failed":
      case "turn.interrupted":
        this.endTurn(event.type, payload);
        return;
      default:
        return;
    }
  }

  private endTurn(type: string, payload: Record<string, unknown>): void {
    const rest = this.splitter.flush();
    if (rest) this.speakSentence(rest);
    if (type === "turn.failed") {
      void this.speakOut(this.config.phrases.turnError);
      const error = typeof payload.error === "string" ? payload.error : "";
      if (/limit/i.test(error)) this.dropSession();
    }
    this.cancelAck();
    this.clearApproval();
    this.turnOpen = false;
    void this.settle(this.epoch);
  }

  private async settle(epoch: number): Promise<void> {
    while (this.pendingSpeech.size > 0) await Promise.all([...this.pendingSpeech]);
    if (this.turnOpen || this.epoch !== epoch || this.disposed) return;
    this.setState("idle");
    this.callbacks.onTurnDone?.();
  }

  private async askApproval(payload: Record<string, unknown>): Promise<void> {
    this.clearApproval();
    const id = String(payload.approvalId ?? "");
    this.pendingApproval = id;
    this.setState("awaiting_approval");
    this.spokeAnything = true;
    this.cancelAck();
    this.callbacks.onApprovalText?.(typeof payload.risk === "string" ? payload.risk : "");
    await this.speakOut(approvalQuestion(typeof payload.tool === "string" ? payload.tool : "", this.config.lang));
    if (this.pendingApproval !== id) return;
    this.callbacks.onAwaitingReply?.();
    this.approvalTimer = this.config.clock.set(() => {
      this.approvalTimer = null;
      if (this.pendingApproval !== id) return;
      this.clearApproval();
      this.kernel.resolveApproval(id, "deny").catch(() => {});
      void this.speakOut(this.config.phrases.noReplyDeny);
      if (this.current === "awaiting_approval") this.setState("thinking");
    }, this.config.approvalTimeoutMs);
  }
}

// Fakes for the voice state machines' tests: a kernel whose events the test emits, a speaker
// whose sentences the test finishes, and a recorder whose recordings the test answers.
import type { ApprovalDecision, KernelEvent, Session, StartTurnAnswer } from "../kernel/records";
import type { ControllerKernel } from "./controller";
import type { CaptureResult, Recorder, RecorderOptions } from "./recorder";
import { ALREADY_LISTENING, EMPTY_CAPTURE } from "./recorder";
import type { Speaker } from "./speaker";

export class FakeKernel implements ControllerKernel {
  readonly calls: string[] = [];
  readonly decisions: Array<[string, ApprovalDecision]> = [];
  private handler: ((e: KernelEvent) => void) | null = null;
  private turnSeq = 0;
  private seq = 0;
  nextStatus: "running" | "queued" = "running";
  failStart: Error | null = null;
  transcripts: string[] = [];
  /** Resolves the pending POST of a turn by hand when set. */
  holdStart: ((answer: () => void) => void) | null = null;

  get subscribed(): boolean {
    return this.handler !== null;
  }

  async createSession(fields: { routeText: string }): Promise<Session> {
    this.calls.push(`createSession ${fields.routeText}`);
    return { id: `s${this.calls.length}` } as Session;
  }
  startTurn(id: string, text: string): Promise<StartTurnAnswer> {
    this.calls.push(`startTurn ${id} ${text}`);
    if (this.failStart) return Promise.reject(this.failStart);
    const answer = { turnId: `t${++this.turnSeq}`, status: this.nextStatus } as StartTurnAnswer;
    if (!this.holdStart) return Promise.resolve(answer);
    const hold = this.holdStart;
    return new Promise((resolve) => hold(() => resolve(answer)));
  }
  events(_filter: { session: string }, handler: (e: KernelEvent) => void): () => void {
    this.handler = handler;
    return () => {
      if (this.handler === handler) this.handler = null;
    };
  }
  async interrupt(id: string): Promise<unknown> {
    this.calls.push(`interrupt ${id}`);
    return {};
  }
  async resolveApproval(id: string, decision: ApprovalDecision): Promise<unknown> {
    this.decisions.push([id, decision]);
    return {};
  }
  async stopAll(): Promise<unknown> {
    this.calls.push("stopAll");
    return {};
  }
  async transcribe(): Promise<{ text: string }> {
    return { text: this.transcripts.shift() ?? "" };
  }
  emit(type: string, turnId: string | undefined, payload: Record<string, unknown> = {}): void {
    this.handler?.({ seq: ++this.seq, ts: Date.now(), type, turnId, sessionId: "s", payload } as unknown as KernelEvent);
  }
}

/** Each sentence plays until the test ends it (`finish`), or at once with `instant`. */
export class FakeSpeaker implements Speaker {
  readonly spoken: string[] = [];
  readonly playing: Array<{ text: string; done: () => void; fail: (e: Error) => void }> = [];
  stops = 0;
  instant = false;

  speak(text: string): Promise<void> {
    this.spoken.push(text);
    if (this.instant) return Promise.resolve();
    return new Promise((resolve, reject) => this.playing.push({ text, done: resolve, fail: reject }));
  }
  async stop(): Promise<void> {
    this.stops++;
    for (const p of this.playing.splice(0)) p.done();
  }
  finishAll(): void {
    for (const p of this.playing.splice(0)) p.done();
  }
}

/** Recordings stay open until the test answers them. */
export class FakeRecorder implements Recorder {
  readonly sessions: Array<{ options: RecorderOptions; answer: (r: CaptureResult) => void; fail: (e: Error) => void }> = [];
  cancels = 0;
  stops = 0;
  /** Like the host's: a cancel hands over what was heard instead of discarding it. */
  cancelKeepsSpeech = false;
  private active = false;

  get listening(): boolean {
    return this.active;
  }
  listen(options: RecorderOptions = {}): Promise<CaptureResult> {
    if (this.active) return Promise.reject(new Error(ALREADY_LISTENING));
    this.active = true;
    return new Promise((resolve, reject) => {
      this.sessions.push({
        options,
        answer: (r) => {
          this.active = false;
          resolve(r);
        },
        fail: (e) => {
          this.active = false;
          reject(e);
        },
      });
    });
  }
  /** The running recording, answered with speech (its transcript comes from the kernel). */
  hear(): void {
    this.current().answer({ wav: new Blob(["x"], { type: "audio/wav" }), hadSpeech: true, durationSec: 1 });
  }
  silence(): void {
    this.current().answer(EMPTY_CAPTURE);
  }
  current() {
    const s = this.sessions[this.sessions.length - 1];
    if (!s || !this.active) throw new Error("no recording is running");
    return s;
  }
  stop(): void {
    this.stops++;
  }
  cancel(): void {
    this.cancels++;
    if (!this.active) return;
    if (this.cancelKeepsSpeech) this.hear();
    else this.current().answer(EMPTY_CAPTURE);
  }
}

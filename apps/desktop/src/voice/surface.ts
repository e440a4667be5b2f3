// The chat view's voice surface as a state machine outside React: when passive listening runs,
// the voice overlay and its key entry, the readiness check, dictation into the composer. The view
// subscribes to its snapshot; the orb reads the controller's level and mode without re-rendering.
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { Session } from "../kernel/records";
import { VoiceController, type OrbMode } from "./controller";
import { NativeRecorder } from "./nativeRecorder";
import { NativeSpeaker } from "./nativeSpeaker";
import type { Recorder } from "./recorder";
import type { HostInvoke, Speaker } from "./speaker";
import type { VoiceLang } from "./vocabulary";
import { WebRecorder } from "./webRecorder";
import { WebSpeaker } from "./webSpeaker";

export const VOICE_USED_KEY = "k27.voiceUsed";

export type VoiceKernel = Pick<
  KernelClient,
  | "base"
  | "authToken"
  | "createSession"
  | "startTurn"
  | "events"
  | "interrupt"
  | "resolveApproval"
  | "stopAll"
  | "transcribe"
  | "ttsBlob"
  | "voiceStatus"
  | "setVoiceKey"
  | "session"
>;

export interface VoiceSurfaceSnapshot {
  overlay: boolean;
  label: string;
  approvalText: string;
  keyEntry: boolean;
  savingKey: boolean;
  dictating: boolean;
}

export interface VoiceSurfaceDeps {
  kernel: VoiceKernel;
  cwd: string;
  lang: VoiceLang;
  /** The host's native commands; null in a browser. */
  host: HostInvoke | null;
  toast: (message: string, kind?: "info" | "err") => void;
  /** The chat follows a session the voice created. */
  onSessionCreated: (session: Session) => void;
  storage?: Pick<Storage, "getItem" | "setItem">;
  /** For tests: the recorder and speaker instead of the host's or the browser's. */
  audio?: { recorder: Recorder; speaker: Speaker };
}

const INITIAL: VoiceSurfaceSnapshot = { overlay: false, label: "", approvalText: "", keyEntry: false, savingKey: false, dictating: false };

function messageOf(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export class VoiceSurface {
  private snap: VoiceSurfaceSnapshot = INITIAL;
  private readonly listeners = new Set<() => void>();
  private controller: VoiceController | null = null;
  private sessionId: string | null = null;
  private active = false;
  private disposed = false;
  /** The orb's mode, read by its animation frame (no re-render). */
  orb: OrbMode = "idle";

  constructor(private readonly deps: VoiceSurfaceDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): VoiceSurfaceSnapshot => this.snap;

  /** The controller's latest microphone level, for the orb. */
  get level(): number {
    return this.controller?.levelRef.current ?? 0;
  }

  /** The session the chat shows; the voice talks to it. */
  attachSession(id: string | null): void {
    this.sessionId = id;
    this.controller?.attachSession(id);
  }

  /** Passive listening follows the view: it starts when the view shows and the voice is ready. */
  async setActive(active: boolean): Promise<void> {
    this.active = active;
    if (!active) {
      this.controller?.suspend();
      return;
    }
    if (!this.deps.host && this.storedUsed() !== "1") {
      this.controller?.suspend();
      return;
    }
    let ready = false;
    try {
      ready = (await this.deps.kernel.voiceStatus()).ready;
    } catch {
      ready = false;
    }
    if (ready && this.active && !this.disposed) this.ensureController().startPassive();
  }

  /** Dictation button: a click while dictating ends it; otherwise records into the composer. */
  async dictate(): Promise<string | null> {
    if (this.snap.dictating) {
      this.controller?.dictateStop();
      return null;
    }
    if (!(await this.checkReady())) return null;
    this.markUsed();
    this.set({ dictating: true });
    try {
      return await this.ensureController().dictate();
    } catch (failure) {
      this.deps.toast(t("No pude dictar: {error}", { error: messageOf(failure) }), "err");
      return null;
    } finally {
      this.set({ dictating: false });
    }
  }

  async saveKey(key: string): Promise<void> {
    const trimmed = key.trim();
    if (!trimmed || this.snap.savingKey) return;
    this.set({ savingKey: true });
    try {
      await this.deps.kernel.setVoiceKey(trimmed);
      this.set({ savingKey: false, keyEntry: false, label: "" });
      await this.startConversation();
    } catch (failure) {
      this.set({ savingKey: false, label: messageOf(failure) });
      throw failure;
    }
  }

  /** Starts a voice conversation at once (after a key was saved). */
  async startConversation(): Promise<void> {
    if (!(await this.checkReady())) return;
    this.markUsed();
    await this.ensureController().wake(true);
  }

  /** The close button: hides the key entry's overlay, or puts a conversation to rest. */
  close(): void {
    if (this.snap.keyEntry) {
      this.set({ overlay: false });
      return;
    }
    if (this.controller) void this.controller.sleep(false);
    else this.set({ overlay: false });
  }

  /** The orb's click interrupts a voice turn. */
  interrupt(): void {
    const state = this.controller?.orchestratorState;
    if (state === "speaking" || state === "thinking" || state === "awaiting_approval") void this.controller?.bargeIn();
  }

  dispose(): void {
    this.disposed = true;
    this.controller?.dispose();
    this.listeners.clear();
  }

  // ---- internals ----

  private set(patch: Partial<VoiceSurfaceSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const listener of this.listeners) listener();
  }

  private async checkReady(): Promise<boolean> {
    try {
      if ((await this.deps.kernel.voiceStatus()).ready) {
        this.set({ keyEntry: false });
        return true;
      }
      this.set({ keyEntry: true, overlay: true, label: t("Falta la clave de voz — pégala aquí abajo y listo") });
      return false;
    } catch {
      this.deps.toast(t("El motor está arrancando… inténtalo de nuevo"), "err");
      return false;
    }
  }

  private storedUsed(): string | null {
    try {
      return (this.deps.storage ?? localStorage).getItem(VOICE_USED_KEY);
    } catch {
      return null;
    }
  }

  private markUsed(): void {
    try {
      (this.deps.storage ?? localStorage).setItem(VOICE_USED_KEY, "1");
    } catch {
      // A browser without storage asks again next time; nothing is lost.
    }
  }

  private ensureController(): VoiceController {
    if (this.controller) return this.controller;
    const { kernel, host } = this.deps;
    const audio = this.deps.audio ?? {
      recorder: host ? new NativeRecorder(host) : new WebRecorder(),
      speaker: host ? new NativeSpeaker(host, kernel.base, kernel.authToken()) : new WebSpeaker((text, signal) => kernel.ttsBlob(text, signal)),
    };
    this.controller = new VoiceController({
      kernel,
      recorder: audio.recorder,
      speaker: audio.speaker,
      cwd: this.deps.cwd,
      lang: this.deps.lang,
      inHost: host !== null,
      callbacks: {
        onOrb: (mode) => (this.orb = mode),
        onLabel: (label) => this.set({ label }),
        onAwake: (awake) => this.set({ overlay: awake }),
        onApprovalText: (approvalText) => this.set({ approvalText }),
        onSessionCreated: (id) => void this.adoptSession(id),
        onError: (message) => this.deps.toast(message, "err"),
      },
    });
    this.controller.attachSession(this.sessionId);
    return this.controller;
  }

  private async adoptSession(id: string): Promise<void> {
    this.sessionId = id;
    try {
      this.deps.onSessionCreated(await this.deps.kernel.session(id));
    } catch {
      // The chat finds it in the list at its next refresh.
    }
  }
}

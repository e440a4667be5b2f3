// The chat's state machine, outside React: the attached session and its event subscription, the
// timeline, sending (with new sessions and the one retry), steering, stop, approvals, export, the
// model choice and pending attachments. Views read snapshots and call its methods. When events
// are applied is the pacer's business (`pacing.ts`).
import { t } from "../i18n";
import type { KernelClient, UploadFile } from "../kernel/client";
import { errorMessage, isKernelError } from "../kernel/errors";
import type { EventFilter, EventHandler, SubscribeOptions } from "../kernel/events";
import { cutChars } from "../kernel/payload";
import type { ApprovalDecision, AttachmentRef, ModelEntry, Session, SetupStatus, StartTurnAnswer } from "../kernel/records";
import { decideApproval } from "../ui/approvalDecisions";
import { exportFileName } from "./format";
import { browserClock, EventPacer, type PacingClock } from "./pacing";
import { AUTO, chooseModel, reconcileChoice, routeKey, type Choice } from "./picker";
import {
  addError,
  addNotice,
  addUserMessage,
  applyEvents,
  emptyTimeline,
  flush,
  pairTurn,
  pinNotice,
  setRunning,
  type Timeline,
} from "./timeline";
import { attachmentRef, PendingUploads, type PendingAttachment } from "./uploads";


export type ChatKernel = Pick<
  KernelClient,
  | "models"
  | "session"
  | "createSession"
  | "startTurn"
  | "steer"
  | "interrupt"
  | "resolveApproval"
  | "exportSession"
  | "uploadAttachment"
  | "importAttachment"
> & {
  /** The page's event stream; a replaying subscription hears of a history that failed to load. */
  events(filter: EventFilter, handler: EventHandler, options?: SubscribeOptions): () => void;
};

export interface ChatSnapshot {
  timeline: Timeline;
  /** The attached session's record; null for a new chat. */
  session: Session | null;
  models: readonly ModelEntry[];
  choice: Choice;
  /** The model and effort the attached session was made with; a different choice starts a new one. */
  routeKey: string;
  attachments: readonly PendingAttachment[];
  /** Approvals whose decision is on its way to the kernel. */
  deciding: ReadonlySet<string>;
  /** Why the attached session's history could not be loaded; null when it was, or is on its way. */
  historyError: string | null;
}

export interface ChatHooks {
  onSessionCreated?(session: Session): void;
  onSessionReplaced?(oldId: string, session: Session): void;
  onTurnDone?(): void;
  /** The session the chat now follows (null: none); for the voice conversation. */
  onAttached?(sessionId: string | null): void;
}

export type ToastFn = (message: string, kind?: "info" | "err") => void;

export interface ChatDeps {
  client: ChatKernel;
  setup: Pick<SetupStatus, "policy" | "accounts"> | null;
  toast?: ToastFn;
  /** Paces the application of events: frames, timers and the time. */
  clock?: PacingClock;
  /** Saves a file the chat made; without it there is no export. */
  save?: (name: string, text: string) => void;
}

const TITLE_CHARS = 60;

function choiceOf(session: Session | null): Choice {
  return { model: session?.model || AUTO, effort: session?.effort || AUTO };
}

export class ChatController {
  private snap: ChatSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly deps: Required<Omit<ChatDeps, "save">> & Pick<ChatDeps, "save">;
  private hooks: ChatHooks = {};

  private attachedId: string | null = null;
  private closeStream: (() => void) | null = null;
  private readonly pacer: EventPacer;
  // Raised whenever the subscription changes, so news of an old one changes nothing.
  private subscription = 0;
  // Every attachment (and the end of the view) takes the next number; work started for an older
  // one must not touch what the chat now shows.
  private generation = 0;
  private readonly uploads: PendingUploads;
  private modelsLoaded = false;

  constructor(deps: ChatDeps) {
    this.deps = {
      toast: () => {},
      clock: browserClock,
      ...deps,
    };
    this.uploads = new PendingUploads(this.deps.client, (attachments) => this.set({ attachments }));
    this.pacer = new EventPacer((events, withText) => this.apply(events, withText), this.deps.clock);
    this.snap = {
      timeline: emptyTimeline(),
      session: null,
      models: [],
      choice: { model: AUTO, effort: AUTO },
      routeKey: routeKey(AUTO, AUTO),
      attachments: [],
      deciding: new Set(),
      historyError: null,
    };
  }

  // ---- subscribe / snapshot ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChatSnapshot => this.snap;

  private set(patch: Partial<ChatSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l();
  }

  private setTimeline(timeline: Timeline): void {
    if (timeline !== this.snap.timeline) this.set({ timeline });
  }

  setHooks(hooks: ChatHooks): void {
    this.hooks = hooks;
  }

  // ---- events ----

  /** The composer's text changed: streamed text waits for a pause in the typing. */
  noteTyping(): void {
    this.pacer.noteTyping();
  }

  /** Applies every queued event and the streamed text now. */
  settle(): void {
    this.pacer.settle();
  }

  private apply(events: unknown[], withText: boolean): void {
    const applied = applyEvents(this.snap.timeline, events);
    this.setTimeline(withText ? flush(applied.timeline) : applied.timeline);
    // Once per batch: a replayed history may end hundreds of turns in one go.
    if (applied.turnsEnded > 0) this.hooks.onTurnDone?.();
    if (applied.limitFailures > 0) {
      this.deps.toast(t("Esa cuenta llegó a su límite — tu siguiente mensaje seguirá con otra cuenta"), "err");
    }
  }

  private closeSubscription(): void {
    this.closeStream?.();
    this.closeStream = null;
    this.subscription++;
    this.pacer.reset();
    if (this.snap.historyError !== null) this.set({ historyError: null });
  }

  /** Follows a session's events; with `replay`, its whole history first. */
  private follow(sessionId: string, replay: boolean): void {
    this.closeSubscription();
    this.attachedId = sessionId;
    const subscription = this.subscription;
    const filter: EventFilter = replay ? { session: sessionId, since: 0 } : { session: sessionId };
    const options: SubscribeOptions = replay ? { onHistoryError: (e) => this.historyFailed(subscription, e) } : {};
    try {
      this.closeStream = this.deps.client.events(filter, this.pacer.push, options);
    } catch {
      // Without a stream the chat still sends; the timeline just shows no answer.
      this.closeStream = null;
    }
    this.hooks.onAttached?.(sessionId);
  }

  private historyFailed(subscription: number, e: unknown): void {
    if (subscription !== this.subscription) return;
    // The stream has ended the subscription itself.
    this.closeStream = null;
    this.set({ historyError: errorMessage(e) });
  }

  /** Asks again for the history of the attached session, after it failed to load. */
  retryHistory(): void {
    const id = this.attachedId;
    if (id === null || this.snap.historyError === null) return;
    this.follow(id, true);
  }

  // ---- attaching ----

  /** Shows `session` (null: a new chat). The session the chat itself just made changes nothing. */
  async attach(session: Session | null): Promise<void> {
    const id = session?.id ?? null;
    if (id === this.attachedId) {
      if (session && session !== this.snap.session) this.set({ session });
      return;
    }
    const gen = ++this.generation;
    this.closeSubscription();
    this.attachedId = id;
    const choice = choiceOf(session);
    this.set({
      session,
      timeline: emptyTimeline(),
      choice,
      routeKey: routeKey(choice.model, choice.effort),
    });
    if (this.modelsLoaded) this.reconcile();
    this.hooks.onAttached?.(id);
    if (!session) return;

    // The history is asked for while the session is checked: the check never stops the replay,
    // and the notice it may bring is pinned after whatever the replay delivers.
    this.follow(session.id, true);
    let live = true;
    try {
      const fresh = await this.deps.client.session(session.id);
      live = fresh?.live !== false;
    } catch {
      // Not knowing is no reason to warn.
    }
    if (gen !== this.generation) return;
    if (!live) this.setTimeline(pinNotice(this.snap.timeline, "engine_restarted"));
  }

  /** A session someone else made for this chat (the voice conversation): live events only. */
  adopt(session: Session): void {
    this.generation++;
    this.follow(session.id, false);
    this.set({ session });
    this.hooks.onSessionCreated?.(session);
  }

  dispose(): void {
    this.generation++;
    this.closeSubscription();
    this.attachedId = null;
  }

  // ---- sending ----

  /**
   * Sends the composer's text with the ready attachments. Null when nothing was sent (the
   * composer keeps its text); otherwise a promise of whether the kernel took it.
   */
  send(raw: string): Promise<boolean> | null {
    if (this.uploads.busy) {
      this.deps.toast(t("Espera un segundo — aún estoy subiendo un adjunto"));
      return null;
    }
    const ready = this.uploads.ready();
    let text = raw.trim();
    if (text === "" && ready.length > 0) text = t("Trabaja con estos archivos.");
    if (text === "") return null;

    this.settle();
    this.uploads.clear();
    const timeline = addUserMessage(this.snap.timeline, text, ready.map((a) => a.name));
    this.setTimeline(timeline);
    return this.deliver(text, ready.map(attachmentRef), timeline.items[timeline.items.length - 1].id);
  }

  /** `itemId`: the message's own bubble, which the turn it starts confirms. */
  private async deliver(text: string, refs: AttachmentRef[], itemId: string): Promise<boolean> {
    const gen = this.generation;
    const current = () => gen === this.generation;
    const { client } = this.deps;
    const attached = this.snap.session && this.attachedId === this.snap.session.id ? this.snap.session : null;

    if (this.snap.timeline.running && attached) {
      try {
        await client.steer(attached.id, text, refs);
        return true;
      } catch (e) {
        if (current()) {
          let timeline = addError(this.snap.timeline, errorMessage(e));
          // The kernel says no turn is taking steering: the next message must start one.
          if (isKernelError(e) && e.status > 0) timeline = setRunning(timeline, false);
          this.setTimeline(timeline);
        }
        return false;
      }
    }

    this.setTimeline(setRunning(this.snap.timeline, true));
    try {
      let session = attached;
      const { choice } = this.snap;
      if (session && this.snap.routeKey !== routeKey(choice.model, choice.effort)) session = await this.newSession(session, text, gen);
      if (!session) session = await this.newSession(null, text, gen);
      let answer: StartTurnAnswer;
      try {
        answer = await client.startTurn(session.id, text, refs);
      } catch (e) {
        if (!isKernelError(e) || (e.code !== "session_not_live" && e.code !== "session_not_found")) throw e;
        session = await this.newSession(session, text, gen);
        answer = await client.startTurn(session.id, text, refs);
      }
      const turnId = answer?.turnId;
      if (current() && typeof turnId === "string" && turnId !== "") this.setTimeline(pairTurn(this.snap.timeline, itemId, turnId));
      return true;
    } catch (e) {
      if (current()) this.setTimeline(addError(setRunning(this.snap.timeline, false), errorMessage(e)));
      return false;
    }
  }

  private async newSession(previous: Session | null, text: string, gen: number): Promise<Session> {
    const { client, setup } = this.deps;
    const { choice } = this.snap;
    const workspaces = setup?.policy?.workspaces;
    const cwd = Array.isArray(workspaces) && typeof workspaces[0] === "string" && workspaces[0] !== "" ? workspaces[0] : "~";
    const fields: Parameters<ChatKernel["createSession"]>[0] = {
      routeText: text,
      cwd,
      title: previous?.title ? previous.title : cutChars(text, TITLE_CHARS),
    };
    if (choice.model !== AUTO) fields.model = choice.model;
    if (choice.effort !== AUTO) fields.effort = choice.effort as NonNullable<typeof fields.effort>;
    const created = await client.createSession(fields);
    if (gen !== this.generation) return created;
    // A fresh session has little history, but replaying it catches whatever it emitted before the
    // subscription was up; so its first turn can start at once, with no wait for the stream.
    this.follow(created.id, true);
    this.set({ session: created, routeKey: routeKey(choice.model, choice.effort) });
    if (previous) this.hooks.onSessionReplaced?.(previous.id, created);
    else this.hooks.onSessionCreated?.(created);
    this.setTimeline(addNotice(this.snap.timeline, "new_thread"));
    return created;
  }

  async stop(): Promise<void> {
    const id = this.attachedId;
    if (!id) return;
    try {
      await this.deps.client.interrupt(id);
    } catch {
      // The turn's end arrives as an event or not at all; nothing to tell.
    }
  }

  // ---- approvals and export ----

  async decide(approvalId: string, decision: ApprovalDecision): Promise<void> {
    await decideApproval(approvalId, decision, {
      resolve: (id, d) => this.deps.client.resolveApproval(id, d),
      toast: this.deps.toast,
      deciding: () => this.snap.deciding,
      setDeciding: (deciding) => this.set({ deciding }),
    });
  }

  async exportSession(): Promise<void> {
    const session = this.snap.session;
    const { save } = this.deps;
    if (!session || !save) return;
    try {
      const data = await this.deps.client.exportSession(session.id);
      save(exportFileName(session.id), JSON.stringify(data, null, 2));
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    }
  }

  // ---- model and effort ----

  async loadModels(): Promise<void> {
    let list: unknown;
    try {
      list = (await this.deps.client.models())?.models;
    } catch {
      return;
    }
    this.modelsLoaded = true;
    this.set({ models: Array.isArray(list) ? (list as ModelEntry[]) : [] });
    this.reconcile();
  }

  private reconcile(): void {
    const { choice, modelGone } = reconcileChoice(this.snap.models, this.snap.choice);
    if (choice !== this.snap.choice) this.set({ choice });
    if (modelGone) this.deps.toast(t("El modelo elegido ya no está disponible — pasé a Auto"));
  }

  chooseModel(model: string): void {
    this.set({ choice: chooseModel(this.snap.models, this.snap.choice, model) });
  }

  chooseEffort(effort: string): void {
    this.set({ choice: { ...this.snap.choice, effort } });
  }

  // ---- attachments ----

  addFiles(files: readonly UploadFile[]): Promise<void> {
    return this.uploads.addFiles(files);
  }

  importPaths(paths: readonly string[]): Promise<void> {
    return this.uploads.importPaths(paths);
  }

  removeAttachment(key: string): void {
    this.uploads.remove(key);
  }
}

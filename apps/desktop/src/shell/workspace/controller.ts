// The workspace's state machine, outside React: the session list (and claiming), the selected
// session, today's spend every 20 s, update checks, the workspace's event subscription, floating
// approval cards and the toasts of its actions. The view reads snapshots and calls its methods.
import type { CentralSession } from "../../central/session";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import { fields, textOf } from "../../kernel/payload";
import type { ApprovalDecision, Session } from "../../kernel/records";
import { t } from "../../i18n";
import { decideApproval, type ToastFn } from "../../ui/approvalDecisions";
import { listedSessions, putFirst, upsertApproval, withStatus, type FloatingApproval } from "./derive";
import type { UpdateCheck, UpdateOffer } from "./update";

export const SPEND_REFRESH_MS = 20_000;
export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000;
export const UPDATE_RECHECK_AFTER_MS = 30 * 60 * 1000;

export const WORKSPACE_EVENTS = [
  "approval.asked",
  "approval.resolved",
  "turn.completed",
  "session.created",
  "session.closed",
  "session.status",
] as const;

export type WorkspaceKernel = Pick<KernelClient, "sessions" | "usage" | "claimSessions" | "events" | "resolveApproval" | "deleteSession">;

export interface WorkspaceSnapshot {
  /** The side panel's rows, newest first. */
  sessions: readonly Session[];
  /** The session the chat shows; null for a new chat. */
  selected: Session | null;
  /** Today's spend in dollars, and the daily budget it is measured against. */
  spend: number;
  budget: number;
  /** Open approvals of every session; the view decides which are on screen. */
  approvals: readonly FloatingApproval[];
  /** Approvals whose decision is on its way to the kernel. */
  deciding: ReadonlySet<string>;
  /** The signed-in central user, null when none (or not yet known). */
  user: CentralSession | null;
  /** The host application's version; "" in a browser. */
  version: string;
  update: UpdateOffer | null;
  /** An update is being downloaded and installed. */
  applying: boolean;
}

export interface WorkspaceDeps {
  client: WorkspaceKernel;
  /** The daily budget when the workspace opens. */
  budget: number;
  checkSession: () => Promise<CentralSession | null>;
  checkUpdate: UpdateCheck;
  appVersion: () => Promise<string>;
  openChatWindow: (sessionId: string, title: string) => Promise<void>;
  toast: ToastFn;
  /** A wall clock in milliseconds. */
  now?: () => number;
  /** Runs `run` every `ms` milliseconds; returns a cancel function. */
  every?: (run: () => void, ms: number) => () => void;
}

function runEvery(run: () => void, ms: number): () => void {
  const id = setInterval(run, ms);
  return () => clearInterval(id);
}

export class WorkspaceController {
  private snap: WorkspaceSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly deps: Required<WorkspaceDeps>;
  // Every start takes the next number; answers that arrive for an older one (or after the end)
  // change nothing.
  private generation = 0;
  private stops: (() => void)[] = [];
  private lastUpdateCheck = -Infinity;

  constructor(deps: WorkspaceDeps) {
    this.deps = { now: () => Date.now(), every: runEvery, ...deps };
    this.snap = {
      sessions: [],
      selected: null,
      spend: 0,
      budget: deps.budget,
      approvals: [],
      deciding: new Set(),
      user: null,
      version: "",
      update: null,
      applying: false,
    };
  }

  // ---- subscribe / snapshot ----

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): WorkspaceSnapshot => this.snap;

  private set(patch: Partial<WorkspaceSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // ---- lifecycle ----

  /** Starts the workspace's services; returns the function that stops them all. */
  start(): () => void {
    this.stop();
    const gen = ++this.generation;
    const current = () => gen === this.generation;
    const { every } = this.deps;

    void this.loadSessions();
    void this.signInAndClaim(current);
    this.deps.appVersion().then(
      (version) => current() && this.set({ version }),
      () => undefined,
    );
    void this.refreshSpend();
    this.stops.push(every(() => void this.refreshSpend(), SPEND_REFRESH_MS));
    this.checkUpdate();
    this.stops.push(every(() => this.checkUpdate(), UPDATE_CHECK_MS));
    try {
      this.stops.push(this.deps.client.events({ types: WORKSPACE_EVENTS }, this.onEvent));
    } catch {
      // Without events the workspace still works; it just learns later.
    }
    return () => {
      if (current()) this.stop();
    };
  }

  private stop(): void {
    this.generation++;
    for (const stop of this.stops) stop();
    this.stops = [];
  }

  private async signInAndClaim(current: () => boolean): Promise<void> {
    let user: CentralSession | null = null;
    try {
      user = await this.deps.checkSession();
    } catch {
      user = null;
    }
    if (!current()) return;
    this.set({ user });
    try {
      const claimed = await this.deps.client.claimSessions();
      if (current() && claimed && claimed.claimed > 0) void this.loadSessions();
    } catch {
      // Claiming is housekeeping.
    }
  }

  // ---- kernel state ----

  async loadSessions(): Promise<void> {
    const gen = this.generation;
    let list: Session[];
    try {
      list = listedSessions(await this.deps.client.sessions(true));
    } catch {
      return; // the list stays as it was
    }
    if (gen !== this.generation) return;
    // The chat keeps showing its session; only the record is refreshed.
    const cur = this.snap.selected;
    this.set({ sessions: list, selected: cur ? (list.find((s) => s.id === cur.id) ?? cur) : cur });
  }

  async refreshSpend(): Promise<void> {
    const gen = this.generation;
    try {
      const usage = await this.deps.client.usage();
      if (gen === this.generation && typeof usage?.todayUsd === "number") this.set({ spend: usage.todayUsd });
    } catch {
      // Spend stays as it was.
    }
  }

  private onEvent = (event: unknown): void => {
    const ev = fields(event);
    const p = fields(ev.payload);
    switch (ev.type) {
      case "turn.completed":
        void this.refreshSpend();
        break;
      case "session.created":
      case "session.closed":
        void this.loadSessions();
        break;
      case "session.status": {
        const sessions = withStatus(this.snap.sessions, ev.sessionId, p.status);
        if (sessions !== this.snap.sessions) this.set({ sessions });
        break;
      }
      case "approval.asked": {
        const approvalId = textOf(p.approvalId);
        if (!approvalId) break;
        const card = { approvalId, sessionId: textOf(ev.sessionId), tool: textOf(p.tool), risk: textOf(p.risk), input: p.input };
        this.set({ approvals: upsertApproval(this.snap.approvals, card) });
        break;
      }
      case "approval.resolved":
        this.dropCard(textOf(p.approvalId));
        break;
    }
  };

  private dropCard(approvalId: string): void {
    const approvals = this.snap.approvals.filter((c) => c.approvalId !== approvalId);
    if (approvals.length !== this.snap.approvals.length) this.set({ approvals });
  }

  // ---- update checks ----

  private checkUpdate(): void {
    const gen = this.generation;
    this.lastUpdateCheck = this.deps.now();
    this.deps.checkUpdate().then(
      (offer) => {
        if (gen === this.generation && offer) this.set({ update: offer });
      },
      () => undefined,
    );
  }

  /** The user came back to the window: checks again when the last check is half an hour old. */
  returned(): void {
    if (this.deps.now() - this.lastUpdateCheck > UPDATE_RECHECK_AFTER_MS) this.checkUpdate();
  }

  async applyUpdate(): Promise<void> {
    const { update } = this.snap;
    if (!update || this.snap.applying) return;
    this.set({ applying: true });
    try {
      await update.apply();
    } catch (e) {
      this.set({ applying: false });
      this.deps.toast(t("No se pudo actualizar: {error}", { error: errorMessage(e) }), "err");
    }
  }

  // ---- the user's actions ----

  select(session: Session | null): void {
    this.set({ selected: session });
  }

  setBudget(budget: number): void {
    this.set({ budget });
  }

  /** Deletes a chat and its history (the view has asked the user). */
  async deleteSession(session: Session): Promise<void> {
    try {
      await this.deps.client.deleteSession(session.id, { purge: true });
    } catch (e) {
      // The chat is still there: say so instead of pretending it went.
      this.deps.toast(errorMessage(e), "err");
      return;
    }
    const { sessions, selected } = this.snap;
    this.set({ sessions: sessions.filter((x) => x.id !== session.id), selected: selected?.id === session.id ? null : selected });
  }

  popOut(session: Session): void {
    this.deps.openChatWindow(session.id, session.title || "Kelo Code").catch((e) => this.deps.toast(errorMessage(e), "err"));
  }

  async decide(card: FloatingApproval, decision: ApprovalDecision): Promise<void> {
    const taken = await decideApproval(card.approvalId, decision, {
      resolve: (id, d) => this.deps.client.resolveApproval(id, d),
      toast: this.deps.toast,
      deciding: () => this.snap.deciding,
      setDeciding: (deciding) => this.set({ deciding }),
    });
    if (taken) this.dropCard(card.approvalId);
  }

  // ---- what the chat reports ----

  /** A session the chat just made goes first at once, and is the one shown. */
  sessionCreated(session: Session): void {
    this.set({ sessions: putFirst(this.snap.sessions, session), selected: session });
  }

  sessionReplaced(oldId: string, session: Session): void {
    this.set({ sessions: putFirst(this.snap.sessions, session, oldId), selected: session });
  }
}

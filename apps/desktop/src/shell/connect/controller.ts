// The engine connect dialog's state outside React: is the engine's client installed, the install
// job and the connect job with their polls, the code sent back, and the once-only "connected".
// Polls are sequential (the next one is armed after the previous answer) and an answer for a job
// that is no longer the current one is dropped. The clock is injected so tests drive time.
import type { ConnectRequest, KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import { isFinalPhase, type ConnectJob, type InstallJob } from "../../kernel/records";

export const INSTALL_POLL_MS = 900;
export const CONNECT_POLL_MS = 800;
export const DONE_CLOSE_MS = 1200;

export type ConnectClient = Pick<
  KernelClient,
  "setupStatus" | "installDep" | "installStatus" | "connect" | "connectStatus" | "connectCode" | "connectCancel"
>;

export interface Clock {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface ConnectState {
  /** Whether the engine's official client is missing; "unknown" while the check runs. */
  missing: "unknown" | "yes" | "no";
  install: InstallJob | null;
  installStarting: boolean;
  /** Starting the install failed (a failed job carries its own error). */
  installError: string;
  job: ConnectJob | null;
  starting: boolean;
  /** Starting the connection failed. */
  startError: string;
  sendingCode: boolean;
  codeError: string;
}

export interface ConnectDeps {
  client: ConnectClient;
  engine: string;
  onConnected: () => void;
  onClose: () => void;
  clock?: Clock;
}

const INITIAL: ConnectState = {
  missing: "unknown",
  install: null,
  installStarting: false,
  installError: "",
  job: null,
  starting: false,
  startError: "",
  sendingCode: false,
  codeError: "",
};

/** A connect job that still moves: polls run and the backdrop does not close the dialog. */
export function jobInProgress(job: ConnectJob | null): boolean {
  return job !== null && !isFinalPhase(job.phase);
}

/** A kernel without the install route is older than this UI. */
export function installStartMessage(message: string, olderKernel: string): string {
  return message.includes("404") || message.toLowerCase().includes("not found") ? olderKernel : message;
}

export class ConnectController {
  private state: ConnectState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly clock: Clock;
  private installTimer: unknown = null;
  private connectTimer: unknown = null;
  private doneTimer: unknown = null;
  // Which job a poll belongs to: a poll whose job is no longer current drops its answer.
  private installGen = 0;
  private connectGen = 0;
  private doneSeen = false;
  private notified = false;
  private closed = false;

  constructor(private readonly deps: ConnectDeps) {
    this.clock = deps.clock ?? realClock;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ConnectState => this.state;

  private set(patch: Partial<ConnectState>): void {
    if (this.closed) return;
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Looks whether the engine's client is installed; a failed look counts as installed. */
  async open(): Promise<void> {
    try {
      const status = await this.deps.client.setupStatus();
      this.set({ missing: status.deps?.[this.deps.engine]?.ok ? "no" : "yes" });
    } catch {
      this.set({ missing: "no" });
    }
  }

  // ---- install ----

  async install(olderKernelMessage: string): Promise<void> {
    if (this.state.installStarting || (this.state.install && !isFinalPhase(this.state.install.phase))) return;
    const gen = ++this.installGen;
    this.stopInstallPoll();
    this.set({ installStarting: true, installError: "", install: null });
    try {
      const job = await this.deps.client.installDep(this.deps.engine);
      if (gen !== this.installGen) return;
      this.set({ installStarting: false });
      this.takeInstall(job, gen);
    } catch (e) {
      if (gen !== this.installGen) return;
      this.set({ installStarting: false, installError: installStartMessage(errorMessage(e), olderKernelMessage) });
    }
  }

  private takeInstall(job: InstallJob, gen: number): void {
    this.set({ install: job });
    if (job.phase === "done") this.set({ missing: "no" });
    else if (job.phase !== "failed") this.armInstallPoll(job.id, gen);
  }

  private armInstallPoll(id: string, gen: number): void {
    this.installTimer = this.clock.setTimeout(async () => {
      this.installTimer = null;
      let answer: InstallJob | undefined;
      try {
        answer = await this.deps.client.installStatus(id);
      } catch {
        // A failed poll changes nothing; the next one tries again at the same pace.
      }
      if (this.closed || gen !== this.installGen) return;
      if (answer) this.takeInstall(answer, gen);
      else this.armInstallPoll(id, gen);
    }, INSTALL_POLL_MS);
  }

  private stopInstallPoll(): void {
    if (this.installTimer !== null) this.clock.clearTimeout(this.installTimer);
    this.installTimer = null;
  }

  // ---- connect ----

  async connect(request: ConnectRequest): Promise<void> {
    if (this.state.starting || this.state.job) return;
    const gen = ++this.connectGen;
    this.set({ starting: true, startError: "" });
    try {
      const job = await this.deps.client.connect(request);
      if (gen !== this.connectGen) return;
      this.set({ starting: false });
      this.takeJob(job, gen);
    } catch (e) {
      if (gen !== this.connectGen) return;
      this.set({ starting: false, startError: errorMessage(e) });
    }
  }

  private takeJob(job: ConnectJob, gen: number): void {
    this.set({ job });
    if (job.phase === "done") this.reachedDone(gen);
    else if (job.phase !== "failed") this.armConnectPoll(job.id, gen);
  }

  private armConnectPoll(id: string, gen: number): void {
    this.connectTimer = this.clock.setTimeout(async () => {
      this.connectTimer = null;
      let answer: ConnectJob | undefined;
      try {
        answer = await this.deps.client.connectStatus(id);
      } catch {
        // ignored: polling goes on
      }
      if (this.closed || gen !== this.connectGen) return;
      if (answer) this.takeJob(answer, gen);
      else this.armConnectPoll(id, gen);
    }, CONNECT_POLL_MS);
  }

  private stopConnectPoll(): void {
    if (this.connectTimer !== null) this.clock.clearTimeout(this.connectTimer);
    this.connectTimer = null;
  }

  private reachedDone(gen: number): void {
    if (this.doneSeen) return;
    this.doneSeen = true;
    this.doneTimer = this.clock.setTimeout(() => {
      this.doneTimer = null;
      if (gen === this.connectGen) this.close();
    }, DONE_CLOSE_MS);
  }

  async sendCode(code: string): Promise<boolean> {
    const job = this.state.job;
    if (!job || this.state.sendingCode || code.trim() === "") return false;
    const gen = this.connectGen;
    this.set({ sendingCode: true, codeError: "" });
    try {
      await this.deps.client.connectCode(job.id, code);
      if (gen !== this.connectGen) return false;
      this.set({ sendingCode: false });
      return true;
    } catch (e) {
      if (gen === this.connectGen) this.set({ sendingCode: false, codeError: errorMessage(e) });
      return false;
    }
  }

  /** Forgets a failed job and its error; the form shows again as it was. */
  retry(): void {
    this.connectGen++;
    this.stopConnectPoll();
    this.doneSeen = false;
    this.notified = false;
    this.set({ job: null, startError: "", codeError: "", sendingCode: false });
  }

  /** Leaves a login under way: the kernel is told to drop the job (failures ignored), then close. */
  async cancel(): Promise<void> {
    const job = this.state.job;
    if (jobInProgress(job)) {
      this.connectGen++;
      this.stopConnectPoll();
      await this.deps.client.connectCancel(job!.id);
    }
    this.close();
  }

  /** Every way out ends here; a job that reached "done" is reported first, once. */
  close(): void {
    if (this.shutDown()) this.deps.onClose();
  }

  /** For an unmount that did not go through close: timers stop, a finished job is still reported. */
  dispose(): void {
    this.shutDown();
  }

  private shutDown(): boolean {
    if (this.closed) return false;
    this.stopInstallPoll();
    this.stopConnectPoll();
    if (this.doneTimer !== null) this.clock.clearTimeout(this.doneTimer);
    this.doneTimer = null;
    this.installGen++;
    this.connectGen++;
    this.closed = true;
    if (this.doneSeen && !this.notified) {
      this.notified = true;
      this.deps.onConnected();
    }
    return true;
  }
}

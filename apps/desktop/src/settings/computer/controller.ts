// The computer-control panel's state outside React: the open modal, the typed target, the one
// action that may wait at a time, the approval hint and the last touched tile.
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { ToastKind } from "../../ui/toast";

/** After this long an open or a shortcut run is probably waiting for the user's approval. */
export const APPROVAL_HINT_MS = 1800;
export const SHORTCUTS_TIMEOUT_MS = 10000;
export const NOTIFY_TIMEOUT_MS = 12000;

export type ComputerModal = { kind: "open" } | { kind: "shortcuts"; names: string[] } | null;

export interface ComputerSnapshot {
  modal: ComputerModal;
  target: string;
  waiting: boolean;
  lastTouch: { label: string; time: string } | null;
}

export interface ComputerDeps {
  client: Pick<KernelClient, "req">;
  toast: (msg: string, kind?: ToastKind) => void;
  setTimer?: (run: () => void, ms: number) => () => void;
  clock?: () => Date;
  /** The action is probably waiting for approval: the view takes the keyboard to the card. */
  onApprovalHint?: () => void;
}

function runLater(run: () => void, ms: number): () => void {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
}

export class ComputerController {
  private snap: ComputerSnapshot = { modal: null, target: "", waiting: false, lastTouch: null };
  private readonly listeners = new Set<() => void>();
  private readonly setTimer: (run: () => void, ms: number) => () => void;
  private readonly clock: () => Date;

  constructor(private readonly deps: ComputerDeps) {
    this.setTimer = deps.setTimer ?? runLater;
    this.clock = deps.clock ?? (() => new Date());
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ComputerSnapshot => this.snap;

  private set(patch: Partial<ComputerSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l();
  }

  touch(label: string): void {
    const time = this.clock().toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    this.set({ lastTouch: { label, time } });
  }

  openModal(): void {
    this.set({ modal: { kind: "open" } });
  }

  closeModal(): void {
    this.set({ modal: null });
  }

  setTarget(target: string): void {
    this.set({ target });
  }

  /** Runs an action that may wait for approval: one at a time, with the hint once it is slow. */
  private async waitingFor(work: () => Promise<void>): Promise<void> {
    if (this.snap.waiting) return;
    this.set({ waiting: true });
    const cancelHint = this.setTimer(() => {
      this.deps.toast(t("La acción espera tu aprobación — mira la tarjeta abajo a la derecha"));
      this.deps.onApprovalHint?.();
    }, APPROVAL_HINT_MS);
    try {
      await work();
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    } finally {
      cancelHint();
      this.set({ waiting: false });
    }
  }

  open(): Promise<void> {
    const target = this.snap.target.trim();
    if (!target) return Promise.resolve();
    return this.waitingFor(async () => {
      await this.deps.client.req("POST", "/mac/open", { target });
      this.deps.toast(t("Abriendo {target}", { target }));
      this.set({ modal: null, target: "" });
    });
  }

  async listShortcuts(): Promise<void> {
    try {
      const answer = await this.deps.client.req<{ shortcuts?: unknown }>("GET", "/mac/shortcuts", undefined, { timeoutMs: SHORTCUTS_TIMEOUT_MS });
      const names = Array.isArray(answer?.shortcuts) ? answer.shortcuts.filter((n): n is string => typeof n === "string") : [];
      this.set({ modal: { kind: "shortcuts", names } });
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    }
  }

  runShortcut(name: string): Promise<void> {
    return this.waitingFor(async () => {
      await this.deps.client.req("POST", "/mac/shortcut", { name });
      this.deps.toast(t("Atajo \"{name}\" ejecutado", { name }));
      this.set({ modal: null });
    });
  }

  async notify(): Promise<void> {
    try {
      await this.deps.client.req(
        "POST",
        "/mac/notify",
        { title: "Kelo Code", body: t("¡Aquí estoy! Así te avisaré cuando algo termine.") },
        { timeoutMs: NOTIFY_TIMEOUT_MS },
      );
      this.deps.toast(t("Notificación enviada — mírala arriba a la derecha"));
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    }
  }
}

// The settings panel's state outside React (subscribe/snapshot): local choices (preset, folders,
// caps), the switches that save at once (read outside, full trust, sandbox), remote access, the
// update check and stopping all work. Every failure is a red toast; the switches keep their last
// confirmed value.
import type { CentralSession } from "../../central/session";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { PermissionPreset, RelayStatus, SetupStatus } from "../../kernel/records";
import type { ToastKind } from "../../ui/toast";
import { affectedCount, affectedNotice, panelStart, type PanelStart } from "./model";

/** What the panel needs of an update check: nothing, an offer, or a failure it reports. */
export interface SettingsUpdateOffer {
  version: string;
  apply(): Promise<void>;
}

export type ConfirmKind = "audaz" | "read" | "trust" | "sandbox";

export interface SettingsSnapshot extends Omit<PanelStart, "sandboxOn"> {
  openRead: boolean;
  fullTrust: boolean;
  /** GET /policy answered: only then do the two flags above say what the kernel has. */
  policyRead: boolean;
  sandboxOn: boolean;
  relay: RelayStatus | null;
  saving: boolean;
  relayBusy: boolean;
  checking: boolean;
  confirm: ConfirmKind | null;
  version: string;
}

export type SettingsClient = Pick<
  KernelClient,
  "getPolicy" | "putPolicy" | "setSandbox" | "putBudget" | "stopAll" | "relayStatus" | "relayEnroll" | "relayDisconnect"
>;

export interface SettingsDeps {
  client: SettingsClient;
  setup: SetupStatus;
  toast: (msg: string, kind?: ToastKind) => void;
  onBudget: (dailyUsd: number) => void;
  centralSession: () => CentralSession | null;
  enrollToken: (session: CentralSession) => Promise<string>;
  /** Answers an offer or null; rejects when the feed could not be read at all. */
  findUpdate: () => Promise<SettingsUpdateOffer | null>;
  appVersion: () => Promise<string>;
}

export class SettingsController {
  private snap: SettingsSnapshot;
  private readonly listeners = new Set<() => void>();
  private started = false;

  constructor(private readonly deps: SettingsDeps) {
    const start = panelStart(deps.setup);
    this.snap = {
      ...start,
      openRead: false,
      fullTrust: false,
      policyRead: false,
      relay: null,
      saving: false,
      relayBusy: false,
      checking: false,
      confirm: null,
      version: "",
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SettingsSnapshot => this.snap;

  private set(patch: Partial<SettingsSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Reads the relay status, the policy and the app version, once for the panel's life. */
  start(): void {
    if (this.started) return;
    this.started = true;
    const { client } = this.deps;
    client.getPolicy().then(
      (a) => this.set({ openRead: a?.policy?.openRead === true, fullTrust: a?.policy?.fullTrust === true, policyRead: true }),
      () => undefined,
    );
    void this.readRelay();
    this.deps.appVersion().then(
      (version) => this.set({ version }),
      () => undefined,
    );
  }

  private async readRelay(): Promise<void> {
    try {
      const s = await this.deps.client.relayStatus();
      this.set({ relay: { connected: s.connected === true, managed: s.managed === true } });
    } catch {
      // The button stays disabled until an answer comes.
    }
  }

  // ---- confirmations ----

  ask(kind: ConfirmKind): void {
    this.set({ confirm: kind });
  }

  dismiss(): void {
    this.set({ confirm: null });
  }

  // ---- local choices ----

  choosePreset(preset: PermissionPreset): void {
    if (preset === "audaz" && this.snap.preset !== "audaz") this.ask("audaz");
    else this.set({ preset });
  }

  acceptAudaz(): void {
    this.set({ preset: "audaz", confirm: null });
  }

  addFolder(path: string | null | undefined): void {
    if (!path || this.snap.folders.includes(path)) return;
    this.set({ folders: [...this.snap.folders, path] });
  }

  removeFolder(path: string): void {
    this.set({ folders: this.snap.folders.filter((f) => f !== path) });
  }

  setCaps(dailyUsd: number, sessionUsd: number): void {
    this.set({ dailyUsd, sessionUsd });
  }

  // ---- saving ----

  private async saving(work: () => Promise<void>): Promise<void> {
    if (this.snap.saving) return;
    this.set({ saving: true });
    try {
      await work();
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    } finally {
      this.set({ saving: false });
    }
  }

  private notice(answer: unknown): boolean {
    const n = affectedCount(answer);
    if (n > 0) this.deps.toast(affectedNotice(n));
    return n > 0;
  }

  setOpenRead(on: boolean): Promise<void> {
    return this.saving(async () => {
      try {
        const answer = await this.deps.client.putPolicy(this.snap.preset, [...this.snap.folders], on, undefined);
        this.set({ openRead: on });
        this.deps.toast(on ? t("Lectura de todo el computador ACTIVADA") : t("Lectura confinada a tus carpetas de trabajo"));
        this.notice(answer);
      } finally {
        this.set({ confirm: null });
      }
    });
  }

  setFullTrust(on: boolean): Promise<void> {
    return this.saving(async () => {
      try {
        const answer = await this.deps.client.putPolicy(this.snap.preset, [...this.snap.folders], undefined, on);
        this.set({ fullTrust: on });
        this.deps.toast(on ? t("Permiso total ACTIVADO — la línea roja corta sigue en pie") : t("Permiso total apagado"));
        this.notice(answer);
      } finally {
        this.set({ confirm: null });
      }
    });
  }

  setSandbox(on: boolean): Promise<void> {
    return this.saving(async () => {
      try {
        const answer = await this.deps.client.setSandbox(on);
        const now = answer?.sandbox?.enabled;
        this.set({ sandboxOn: typeof now === "boolean" ? now : on });
        if (!this.notice(answer)) {
          this.deps.toast(this.snap.sandboxOn ? t("Sandbox encendido") : t("Sandbox apagado — aplica a las tareas nuevas"));
        }
      } finally {
        this.set({ confirm: null });
      }
    });
  }

  /**
   * Saves preset and folders. The two switches go along only once the kernel told us their
   * values: before that they read "off" because nothing is known, and sending that would switch
   * them off without the user ever touching them.
   */
  savePermissions(): Promise<void> {
    return this.saving(async () => {
      const { preset, folders, openRead, fullTrust, policyRead } = this.snap;
      const answer = policyRead
        ? await this.deps.client.putPolicy(preset, [...folders], openRead, fullTrust)
        : await this.deps.client.putPolicy(preset, [...folders]);
      this.set({ custom: false });
      this.deps.toast(t("Permisos guardados"));
      this.notice(answer);
    });
  }

  saveBudget(): Promise<void> {
    return this.saving(async () => {
      const { dailyUsd, sessionUsd } = this.snap;
      await this.deps.client.putBudget(dailyUsd, sessionUsd);
      this.deps.onBudget(dailyUsd);
      this.deps.toast(t("Presupuesto guardado"));
    });
  }

  // ---- remote access ----

  private async relayAction(work: () => Promise<void>): Promise<void> {
    if (this.snap.relayBusy) return;
    this.set({ relayBusy: true });
    try {
      await work();
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    } finally {
      this.set({ relayBusy: false });
    }
  }

  connectRelay(): Promise<void> {
    const session = this.deps.centralSession();
    if (!session) {
      this.deps.toast(t("Primero inicia sesión con tu cuenta Kelo (pantalla de entrada)"), "err");
      return Promise.resolve();
    }
    return this.relayAction(async () => {
      const token = await this.deps.enrollToken(session);
      await this.deps.client.relayEnroll(token);
      await this.readRelay();
      this.deps.toast(t("Equipo conectado — ya aparece en tu móvil y en Kelo Code Web"));
    });
  }

  disconnectRelay(): Promise<void> {
    return this.relayAction(async () => {
      await this.deps.client.relayDisconnect();
      await this.readRelay();
      this.deps.toast(t("Equipo desconectado del acceso remoto"));
    });
  }

  // ---- application ----

  async checkUpdates(): Promise<void> {
    if (this.snap.checking) return;
    this.set({ checking: true });
    try {
      const offer = await this.deps.findUpdate();
      if (offer) {
        this.deps.toast(t("Nueva versión v{version} — instalando…", { version: offer.version }));
        await offer.apply();
      } else if (this.snap.version) {
        this.deps.toast(t("Estás en la última versión (v{v}) ✓", { v: this.snap.version }));
      } else {
        this.deps.toast(t("Estás en la última versión ✓"));
      }
    } catch (e) {
      this.deps.toast(t("No pude buscar actualizaciones: {msg}", { msg: errorMessage(e) }), "err");
    } finally {
      this.set({ checking: false });
    }
  }

  async stopAll(): Promise<void> {
    try {
      await this.deps.client.stopAll();
      this.deps.toast(t("Todo detenido"));
    } catch (e) {
      this.deps.toast(errorMessage(e), "err");
    }
  }
}

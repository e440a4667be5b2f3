// The desktop boot sequence as a small state machine outside React: ensure the kernel, read its
// token, read its setup status (three attempts), align the kernel's language with the UI's, or
// explain with the host's diagnostics why none of that worked.
import { lang as uiLang, t, type Lang } from "../i18n";
import { currentOwner } from "../central/session";
import { KERNEL_BASE_URL, KernelClient } from "../kernel/client";
import { errorMessage } from "../kernel/errors";
import type { SetupStatus } from "../kernel/records";
import { KERNEL_PORT, type DiagnosticReport, type NativeBridge } from "./bridge";

export type BootState =
  | { kind: "connecting"; message: string }
  | { kind: "error"; message: string; report: DiagnosticReport | null }
  | { kind: "ready"; client: KernelClient; status: SetupStatus };

export const SETUP_ATTEMPTS = 3;
export const RETRY_PAUSE_MS = 2500;

export interface BootDeps {
  bridge: Pick<NativeBridge, "ensureKernel" | "kernelToken" | "kernelDiag">;
  makeClient?: (token: string) => KernelClient;
  sleep?: (ms: number) => Promise<void>;
  lang?: () => Lang;
}

const sleepMs = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** When the host itself got a health answer, the kernel is fine and something sits in between. */
export function bootErrorMessage(e: unknown, report: DiagnosticReport | null): string {
  if (report?.healthFromHost) {
    return t(
      "El motor está corriendo pero la app no logra conectarse (proxy o antivirus del sistema). Envía una foto de esta pantalla a soporte.",
    );
  }
  return errorMessage(e);
}

export class BootController {
  private state: BootState = { kind: "connecting", message: t("Conectando…") };
  private readonly listeners = new Set<() => void>();
  // Every run takes the next number; only the newest may change the screen. A double-clicked
  // retry or the end of onboarding during a running boot would otherwise let a slower, older run
  // overwrite a newer result.
  private generation = 0;
  private readonly deps: Required<BootDeps>;

  constructor(deps: BootDeps) {
    this.deps = {
      makeClient: (token) => new KernelClient(KERNEL_BASE_URL, token, { owner: currentOwner, lang: uiLang }),
      sleep: sleepMs,
      lang: uiLang,
      ...deps,
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): BootState => this.state;

  run(): Promise<void> {
    const gen = ++this.generation;
    return this.sequence(() => gen === this.generation);
  }

  private set(current: () => boolean, next: BootState): void {
    if (!current()) return;
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  private async diag(): Promise<DiagnosticReport | null> {
    try {
      return (await this.deps.bridge.kernelDiag(KERNEL_PORT)) ?? null;
    } catch {
      return null;
    }
  }

  private async sequence(current: () => boolean): Promise<void> {
    const { bridge, makeClient, sleep, lang } = this.deps;
    this.set(current, { kind: "connecting", message: t("Despertando el kernel…") });
    try {
      const started = await bridge.ensureKernel(KERNEL_PORT);
      if (!current()) return;
      if (!started) {
        const report = await this.diag();
        this.set(current, {
          kind: "error",
          message: t("El kernel de Kelo no arrancó en este equipo. Reinténtalo; si sigue, reinstala Kelo Code."),
          report,
        });
        return;
      }
      const token = await bridge.kernelToken();
      if (!current()) return;
      const client = makeClient(token);
      let status: SetupStatus | undefined;
      for (let attempt = 1; status === undefined; attempt++) {
        try {
          status = await client.setupStatus();
        } catch (e) {
          if (attempt >= SETUP_ATTEMPTS || !current()) throw e;
          this.set(current, { kind: "connecting", message: t("Arrancando el motor…") });
          await sleep(RETRY_PAUSE_MS);
          if (!current()) return;
          await bridge.ensureKernel(KERNEL_PORT).catch(() => undefined);
          if (!current()) return;
        }
      }
      if (!current()) return;
      const mine = lang();
      if (status.lang && status.lang !== mine) {
        // The UI's language wins; the kernel learns it in the background.
        client.putLang(mine).catch(() => undefined);
      }
      this.set(current, { kind: "ready", client, status });
    } catch (e) {
      if (!current()) return;
      const report = await this.diag();
      this.set(current, { kind: "error", message: bootErrorMessage(e, report), report });
    }
  }
}

// The settings panel's pure rules: sections, preset wording, where the panel starts from the setup
// status, when the caps apply, and the sandbox texts for each kind of operating-system cage.
import { t } from "../../i18n";
import { osSandboxMode, sandboxEnabled, type Account, type OsSandboxMode, type PermissionPreset, type SetupStatus } from "../../kernel/records";

export type SectionId = "seguridad" | "motores" | "conexiones" | "skills" | "apariencia" | "avanzado";

// Read through t once, at load: a language change reloads the page.
export const SECTIONS: readonly { id: SectionId; label: string }[] = [
  { id: "seguridad", label: t("Seguridad") },
  { id: "motores", label: t("Motores") },
  { id: "conexiones", label: t("Conexiones") },
  { id: "skills", label: t("Habilidades y plugins") },
  { id: "apariencia", label: t("Apariencia") },
  { id: "avanzado", label: t("Avanzado") },
];

export const SETTINGS_PRESETS: readonly { id: PermissionPreset; name: string; description: string }[] = [
  { id: "cauteloso", name: t("Cauteloso"), description: t("Pregunta antes de casi todo.") },
  { id: "normal", name: t("Equilibrado"), description: t("Fluido, pregunta lo delicado.") },
  { id: "audaz", name: t("Audaz"), description: t("No pide NINGÚN permiso. Solo la línea roja queda bloqueada.") },
];

export interface PanelStart {
  preset: PermissionPreset;
  /** The kernel's policy is a hand-written one the presets do not describe. */
  custom: boolean;
  folders: string[];
  dailyUsd: number;
  sessionUsd: number;
  sandboxOn: boolean;
  osSandbox: OsSandboxMode;
}

export function panelStart(setup: SetupStatus): PanelStart {
  const kernelPreset = setup.policy?.preset;
  return {
    preset: !kernelPreset || kernelPreset === "custom" ? "normal" : kernelPreset,
    custom: kernelPreset === "custom",
    folders: [...(setup.policy?.workspaces ?? [])],
    dailyUsd: setup.budget?.dailyUsd ?? 0,
    sessionUsd: setup.budget?.sessionUsd ?? 0,
    sandboxOn: sandboxEnabled(setup),
    osSandbox: osSandboxMode(setup),
  };
}

/** Flat-rate users have no metered spend: the caps mean nothing while every active account is a subscription. */
export function subscriptionOnly(accounts: readonly Account[]): boolean {
  const active = accounts.filter((a) => a.status === "active");
  return active.length > 0 && active.every((a) => a.kind === "subscription");
}

/** A cap as the sliders show it: "$" and the number without fixed decimals. */
export const capLabel = (usd: number): string => "$" + String(usd);

export function affectedNotice(n: number): string {
  return t(
    "Aplica solo a chats NUEVOS — {n} chat(s) abiertos siguen con el sandbox del motor anterior; abre un chat nuevo para aplicarlo (reabrir el mismo no basta).",
    { n },
  );
}

/** How many open sessions keep the old rules, from an answer that may not say. */
export function affectedCount(answer: unknown): number {
  const list = answer && typeof answer === "object" ? (answer as { affectedSessions?: unknown }).affectedSessions : undefined;
  return Array.isArray(list) ? list.length : 0;
}

export interface SandboxTexts {
  state: string;
  help: string;
  confirm: string;
}

const OFF_STATE = t("APAGADO — Kelo corre libre en tu equipo");

export function sandboxTexts(mode: OsSandboxMode, on: boolean): SandboxTexts {
  if (mode === "full") {
    return {
      state: on ? t("activo — Kelo corre en la jaula del SO") : OFF_STATE,
      help: t(
        "Qué es: la jaula del sistema operativo (macOS) que aísla a Kelo del resto de tu usuario. Consecuencia: encendido = el SO bloquea archivos fuera de tus carpetas y limita la red; apagado = Kelo corre con tu usuario completo (aprobaciones y línea roja de secretos siguen).",
      ),
      confirm: t(
        "El sandbox es la jaula del sistema operativo: aunque un agente se equivoque (o algo lo engañe), el SO le impide tocar archivos fuera de tus carpetas de trabajo y le limita la red. Si lo apagas, Kelo trabaja con TODO tu usuario: más libre, pero una equivocación puede tocar cualquier archivo tuyo. Tus permisos (aprobaciones) y la línea roja de secretos siguen activos — esto solo quita la jaula del SO. Aplica a las tareas nuevas.",
      ),
    };
  }
  if (mode === "exec-only") {
    return {
      state: on ? t("activo — jaula del SO en la terminal; las sesiones de agente usan el sandbox de cada motor") : OFF_STATE,
      help: t(
        "Qué es: en Linux la jaula del SO solo cubre los comandos de la terminal (/exec); las sesiones de agente usan el sandbox de cada motor, no esta jaula. Consecuencia: apagar = /exec sin bubblewrap y el harness afloja protección; no es jaula total del SO.",
      ),
      confirm: t(
        "En Linux la jaula del SO cubre los comandos de la terminal (/exec). Las sesiones de agente usan el sandbox propio de cada motor (Claude, Codex, …), no esta jaula. Si apagas el interruptor, /exec corre sin bubblewrap y el harness afloja su protección. Tus aprobaciones y la línea roja de secretos siguen activos. Aplica a las tareas nuevas.",
      ),
    };
  }
  return {
    state: on ? t("activo — en este SO no hay jaula del sistema; protege solo la policy del harness (carpeta de trabajo)") : OFF_STATE,
    help: t(
      "Qué es: en este SO no hay jaula del sistema (solo macOS la ofrece). Este interruptor controla el sandbox del harness (carpeta de trabajo / policy). Consecuencia: apagar = el agente trabaja más libre; una equivocación puede tocar cualquier archivo tuyo. Aprobaciones y línea roja siguen.",
    ),
    confirm: t(
      "En este sistema operativo no hay jaula del SO (solo macOS la ofrece). Este interruptor controla el sandbox del harness (Codex y la policy): si lo apagas, el agente trabaja más libre y una equivocación puede tocar cualquier archivo tuyo. Tus aprobaciones y la línea roja de secretos siguen activos — la protección por carpeta de trabajo del harness se afloja. Aplica a las tareas nuevas.",
    ),
  };
}

/** A dependency's name as the engines list shows it: first letter capitalised. */
export const depName = (name: string): string => name.charAt(0).toUpperCase() + name.slice(1);

// The wizard's pure rules: where it starts from the kernel's setup status, the presets, and how
// caps and the summary read.
import { t } from "../../i18n";
import type { Account, PermissionPreset, SetupStatus } from "../../kernel/records";

export interface Preset {
  id: PermissionPreset;
  name: string;
  description: string;
}

// Read through t once, at load: a language change reloads the page.
export const PRESETS: readonly Preset[] = [
  { id: "cauteloso", name: t("Cauteloso"), description: t("Pregunta antes de casi todo. Ideal para empezar con calma.") },
  { id: "normal", name: t("Equilibrado"), description: t("Fluido en lo cotidiano, pregunta en lo delicado (recomendado).") },
  {
    id: "audaz",
    name: t("Audaz"),
    description: t("No pide NINGÚN permiso; solo la línea roja (secretos/destructivo) queda bloqueada."),
  },
];

export const AUDAZ_WARNING = t(
  "Con Audaz, Kelo NO te pedirá aprobación para NADA: ejecutará comandos, escribirá y borrará archivos (dentro y fuera de tus carpetas de trabajo), hará peticiones por internet, correrá AppleScript y podrá ENVIAR MENSAJES (WhatsApp/iMessage) desde tus cuentas — todo sin preguntarte. Solo queda bloqueada la línea roja de siempre: leer o exfiltrar tus llaves y secretos, inyección de teclas arbitraria y acciones destructivas del sistema. Úsalo solo si confías plenamente en lo que le pides.",
);

export const DEFAULT_FOLDER = "~/Proyectos";

export interface WizardStart {
  accounts: Account[];
  preset: PermissionPreset;
  folders: string[];
  dailyUsd: number;
  sessionUsd: number;
  missingDeps: string[];
}

// Gemini is not offered and tmux is not needed to start: neither is worth a warning.
const QUIET_DEPS = new Set(["gemini", "tmux"]);

export function wizardStart(status: SetupStatus): WizardStart {
  const policy = status.policy;
  const preset = policy?.exists && policy.preset !== "custom" ? policy.preset : "normal";
  const folders = policy?.workspaces?.length ? [...policy.workspaces] : [DEFAULT_FOLDER];
  return {
    accounts: status.accounts ?? [],
    preset,
    folders,
    dailyUsd: status.budget?.dailyUsd ?? 5,
    sessionUsd: status.budget?.sessionUsd ?? 2,
    missingDeps: Object.entries(status.deps ?? {})
      .filter(([name, dep]) => !dep?.ok && !QUIET_DEPS.has(name))
      .map(([name]) => name),
  };
}

export const activeAccounts = (accounts: readonly Account[]): Account[] => accounts.filter((a) => a.status === "active");

/** A cap as the sliders show it: two decimals below 10, none from 10. */
export function capText(usd: number): string {
  return "$" + (usd < 10 ? usd.toFixed(2) : String(Math.round(usd)));
}

/** Appends a folder unless the picker was cancelled or the exact path is already listed. */
export function addFolder(folders: readonly string[], chosen: string | null | undefined): readonly string[] {
  if (!chosen || folders.includes(chosen)) return folders;
  return [...folders, chosen];
}

export function accountsSummary(accounts: readonly Account[]): string {
  const active = activeAccounts(accounts);
  const n = active.length;
  const words = n === 1 ? t("cuenta conectada") : t("cuentas conectadas");
  return `${n} ${words} (${active.map((a) => a.label).join(", ")})`;
}

export function budgetSummary(dailyUsd: number, sessionUsd: number): string {
  return `$${dailyUsd}/${t("día")} · $${sessionUsd}/${t("tarea")}`;
}

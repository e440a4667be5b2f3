// Pure rules of the connections page: usage sums, reset durations, connection dates, tool icons
// and the custom connection's variable rows.
import { t } from "../../i18n";
import type { UsageSummary } from "../../kernel/records";

export const MAX_CUSTOM_ROWS = 5;
export const MAX_INSTRUCTIONS = 2000;

export interface AccountUsage {
  costUsd: number;
  turns: number;
}

/** Today's cost and tasks of each account, summed over its rows. */
export function usageByAccount(usage: Pick<UsageSummary, "rows"> | null): Map<string, AccountUsage> {
  const out = new Map<string, AccountUsage>();
  for (const row of usage?.rows ?? []) {
    const seen = out.get(row.account_id) ?? { costUsd: 0, turns: 0 };
    out.set(row.account_id, { costUsd: seen.costUsd + (row.cost_usd || 0), turns: seen.turns + (row.turns || 0) });
  }
  return out;
}

function toMillis(at: number | string | undefined): number | null {
  if (at === undefined || at === null || at === "") return null;
  const ms = typeof at === "number" ? at : Date.parse(at);
  return Number.isFinite(ms) ? ms : null;
}

/** How long until a window resets; "" when unknown or not ahead. */
export function resetIn(at: number | string | undefined, now: number): string {
  const ms = toMillis(at);
  if (ms === null || ms <= now) return "";
  const m = Math.round((ms - now) / 60000);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h} h ${m % 60} min`;
  return `${Math.round(h / 24)} ${t("días")}`;
}

/** "conectado hoy", "conectado ayer" or the day and short month in the browser's locale. */
export function connectedOn(createdAt: number | string | undefined, now: Date, locale?: string): string {
  const ms = toMillis(createdAt);
  if (ms === null) return "";
  const day = new Date(ms);
  const startOf = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const diff = Math.round((startOf(now) - startOf(day)) / 86400000);
  if (diff === 0) return t("conectado hoy");
  if (diff === 1) return t("conectado ayer");
  return t("conectado {date}", { date: day.toLocaleDateString(locale, { day: "numeric", month: "short" }) });
}

export interface ToolIcon {
  letter: string;
  tint: string;
  color: string;
}

const ICONS: Record<string, ToolIcon> = {
  trello: { letter: "T", tint: "rgba(0, 121, 191, 0.18)", color: "#4ba3d9" },
  linear: { letter: "L", tint: "rgba(94, 106, 210, 0.18)", color: "#8b93e8" },
  github: { letter: "G", tint: "rgba(140, 148, 168, 0.16)", color: "#c0c6d4" },
  zernio: { letter: "Z", tint: "rgba(255, 90, 31, 0.16)", color: "#ff7a3d" },
  notion: { letter: "N", tint: "rgba(140, 148, 168, 0.16)", color: "#b8becc" },
  supabase: { letter: "S", tint: "rgba(62, 207, 142, 0.16)", color: "#3ecf8e" },
  shopify: { letter: "Sh", tint: "rgba(150, 160, 60, 0.16)", color: "#96a03c" },
  apify: { letter: "A", tint: "rgba(245, 166, 35, 0.16)", color: "#f5a623" },
  custom: { letter: "+", tint: "rgba(140, 148, 168, 0.14)", color: "#9aa3b5" },
};

export function toolIcon(provider: string): ToolIcon {
  return ICONS[provider] ?? ICONS.custom;
}

/** A variable name as it is typed: upper case, only A–Z, digits and "_". */
export function cleanVarName(typed: string): string {
  return typed.toUpperCase().replace(/[^A-Z0-9_]/g, "");
}

export interface VarRow {
  name: string;
  value: string;
}

/** At least one complete row, and no row with only one of its two parts. */
export function customRowsValid(rows: readonly VarRow[]): boolean {
  let complete = 0;
  for (const r of rows) {
    const hasName = r.name.trim() !== "";
    const hasValue = r.value.trim() !== "";
    if (hasName !== hasValue) return false;
    if (hasName) complete++;
  }
  return complete > 0;
}

/** The values a custom connection sends; a later row with the same name wins. */
export function customValues(rows: readonly VarRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const name = r.name.trim().toUpperCase();
    const value = r.value.trim();
    if (name && value) out[name] = value;
  }
  return out;
}

export function subscriptionTasks(turns: number): string {
  if (turns === 0) return t("sin tareas hoy");
  return turns === 1 ? t("tarea hoy") : t("tareas hoy");
}

export function apiKeyTasks(turns: number): string {
  if (turns === 0) return "—";
  return turns === 1 ? t("{n} tarea hoy", { n: turns }) : t("{n} tareas hoy", { n: turns });
}

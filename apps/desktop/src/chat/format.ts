// Small texts the chat derives from its state: counters, sizes, effort and engine names, the
// status line, the timeline's notices and failures, and the export file name.
import { t } from "../i18n";
import type { ModelEntry, Session, SetupStatus } from "../kernel/records";
import type { AssistantItem, Counters, NoticeCode } from "./timeline";

/** Costs mean nothing to someone who only uses subscriptions. */
export function showMoney(setup: Pick<SetupStatus, "accounts"> | null | undefined): boolean {
  const active = (Array.isArray(setup?.accounts) ? setup!.accounts : []).filter((a) => a && a.status === "active");
  return !(active.length > 0 && active.every((a) => a.kind === "subscription"));
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + "M";
  if (n >= 1_000) return (n / 1_000).toFixed(1) + "k";
  return String(n);
}

/** The status line's counters; "" while nothing was counted. */
export function countersText(c: Counters, money: boolean): string {
  if (!(c.tokensIn > 0 || c.tokensOut > 0)) return "";
  let s = `↑${formatCount(c.tokensIn)} ↓${formatCount(c.tokensOut)} tokens`;
  if (money && c.costUsd > 0) s += ` · $${c.costUsd.toFixed(2)}`;
  return s;
}

/** Decimal units, as file managers show them. */
export function formatSize(bytes: number): string {
  if (bytes > 1_000_000) return (bytes / 1_000_000).toFixed(1) + "MB";
  return Math.max(1, Math.round(bytes / 1000)) + "KB";
}

export function effortName(effort: string): string {
  switch (effort) {
    case "low":
      return t("esfuerzo bajo");
    case "medium":
      return t("esfuerzo medio");
    case "high":
      return t("esfuerzo alto");
    case "xhigh":
      return t("esfuerzo muy alto");
    case "max":
      return t("esfuerzo máximo");
    default:
      return effort;
  }
}

export function engineName(engine: string | undefined): string {
  switch (engine) {
    case undefined:
    case "claude":
      return "Claude";
    case "codex":
      return "Codex";
    case "gemini":
      return "Gemini";
    default:
      return engine;
  }
}

/** How hard the session's model thinks: its effort when it has one, else the model's tier. */
export function reasoningText(session: Pick<Session, "effort">, model: Pick<ModelEntry, "tier">): string {
  if (session.effort) return effortName(session.effort);
  if (model.tier === "max") return t("razonamiento profundo");
  if (model.tier === "fast") return t("razonamiento rápido");
  return t("razonamiento medio");
}

export function statusLine(running: boolean, session: Session | null, models: readonly ModelEntry[]): string {
  if (running) {
    const model = session?.model ? models.find((m) => m.id === session.model) : undefined;
    if (session && model) return t("trabajando con {model} ({tier})…", { model: model.label, tier: reasoningText(session, model) });
    return t("trabajando…");
  }
  return session ? t("lista") : t("cuéntame qué necesitas");
}

export function noticeText(notice: NoticeCode): string {
  switch (notice) {
    case "engine_restarted":
      return t(
        "El motor de este hilo se reinició — el texto se conservó, pero el modelo perdió el contexto. Tu próximo mensaje sigue en un hilo nuevo.",
      );
    case "new_thread":
      return t("Hilo nuevo del motor — sigo sin el contexto anterior.");
  }
}

/** What an assistant bubble says: a failed turn is introduced as one, anything else is as it came. */
export function assistantText(item: Pick<AssistantItem, "text" | "error">): string {
  return item.error === "turn_failed" ? t("Algo falló: {error}", { error: item.text }) : item.text;
}

/** "kelo-sesion-", the id's first 8 characters, "-", the UTC date, ".json". */
export function exportFileName(sessionId: string, now: Date = new Date()): string {
  return `kelo-sesion-${Array.from(sessionId).slice(0, 8).join("")}-${now.toISOString().slice(0, 10)}.json`;
}

/** The last segment of a host path: what a file imported from there is called. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

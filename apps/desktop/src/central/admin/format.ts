// How the panels write money, ages and dates, and how they shorten other people's text.
import { t } from "../../i18n";

/** "$" and two decimals; a missing or unreadable amount counts as 0. */
export function money(amount: number | null | undefined): string {
  const n = typeof amount === "number" && Number.isFinite(amount) ? amount : 0;
  return `$${n.toFixed(2)}`;
}

/** How long ago an epoch-milliseconds time was: "ahora", "{m} min", "{h} h", "{d} d" or "nunca". */
export function ago(time: number | null | undefined, now: number = Date.now()): string {
  if (!time) return t("nunca");
  const minutes = Math.floor((now - time) / 60000);
  if (minutes < 1) return t("ahora");
  if (minutes < 60) return t("{m} min", { m: minutes });
  if (minutes < 1440) return t("{h} h", { h: Math.floor(minutes / 60) });
  return t("{d} d", { d: Math.floor(minutes / 1440) });
}

/** The first `max` characters (whole code points, so an emoji is never cut in half). */
export function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? chars.slice(0, max).join("") : text;
}

function asDate(time: number | string | null | undefined): Date | null {
  if (time === null || time === undefined || time === "") return null;
  const d = new Date(time);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** A local date ("18/12/2026"), or "" for a missing time. */
export function localDate(time: number | string | null | undefined): string {
  return asDate(time)?.toLocaleDateString() ?? "";
}

/** A local date and time, or "" for a missing time. */
export function localDateTime(time: number | string | null | undefined): string {
  return asDate(time)?.toLocaleString() ?? "";
}

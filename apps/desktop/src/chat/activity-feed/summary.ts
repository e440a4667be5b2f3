// One log line per kernel event for the activity feed. Payloads come straight off the event
// stream without validation, so every field is read defensively: a missing input, a command that
// is a number or a list, a null payload all give a line (or nothing), never an exception.
import { t } from "../../i18n";

/** The event types the feed listens to. */
export const FEED_TYPES: readonly string[] = [
  "turn.started",
  "turn.completed",
  "turn.failed",
  "tool.started",
  "tool.completed",
  "terminal.output",
];

/** The feed keeps this many lines at most, however long the replayed history. */
export const MAX_LINES = 401;

type Fields = Record<string, unknown>;

function fields(v: unknown): Fields {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Fields) : {};
}

/** A field as text: texts as they are, numbers and booleans written out, a list of them joined by spaces. */
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if ((typeof v === "number" && Number.isFinite(v)) || typeof v === "boolean") return String(v);
  if (Array.isArray(v)) return v.map((x) => (Array.isArray(x) ? "" : textOf(x))).filter((x) => x !== "").join(" ");
  return "";
}

/** The first `n` characters of `s`, counted as code points so that no surrogate pair is split. */
export function cutChars(s: string, n: number): string {
  if (s.length <= n) return s; // fewer UTF-16 units than n means fewer characters too
  let i = 0;
  for (let count = 0; count < n && i < s.length; count++) {
    const c = s.charCodeAt(i);
    const pair = c >= 0xd800 && c <= 0xdbff && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    i += pair ? 2 : 1;
  }
  return s.slice(0, i);
}

/** The feed's line for one event envelope; "" when the event adds no line. */
export function summarizeEvent(event: unknown, showMoney: boolean): string {
  const ev = fields(event);
  const p = fields(ev.payload);
  switch (ev.type) {
    case "turn.started":
      return t("▸ nueva tarea: {text}", { text: cutChars(textOf(fields(p.input).text), 90) });
    case "turn.completed": {
      const done = t("✓ tarea completada");
      const cost = p.costUsd;
      return showMoney && typeof cost === "number" && Number.isFinite(cost) && cost !== 0
        ? `${done} · $${cost.toFixed(2)}`
        : done;
    }
    case "turn.failed":
      return t("✕ tarea falló: {error}", { error: cutChars(textOf(p.error), 90) });
    case "tool.started": {
      // Tool lines are log text in the engines' own words and are not translated.
      const command = textOf(fields(p.input).command);
      return `⚙ ${textOf(p.tool)}${command === "" ? "" : `: ${cutChars(command, 90)}`}`;
    }
    case "tool.completed": {
      const summary = textOf(p.summary);
      return `  ${p.ok === true ? "✓" : "✕"} ${textOf(p.tool)}${summary === "" ? "" : ` · ${cutChars(summary, 80)}`}`;
    }
    case "terminal.output":
      return textOf(p.chunk).trimEnd();
    default:
      return "";
  }
}

/**
 * The lines after adding `added` one by one, each to the last MAX_LINES - 1 kept ones. Adding a
 * batch at once gives the same lines, which lets a replay of thousands of events cost one update.
 */
export function appendLines(lines: readonly string[], added: readonly string[]): readonly string[] {
  if (added.length === 0) return lines;
  const all = lines.concat(added);
  return all.length > MAX_LINES ? all.slice(all.length - MAX_LINES) : all;
}

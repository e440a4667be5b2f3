// One log line per kernel event for the activity feed. Payloads come straight off the event
// stream without validation: a missing input, a command that is a number or a list, a null
// payload all give a line (or nothing), never an exception.
import { t } from "../../i18n";
import { cutChars, fields, textOf } from "../../kernel/payload";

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

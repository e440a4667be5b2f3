import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { lang, setLang } from "../../i18n";
import { appendLines, MAX_LINES, summarizeEvent } from "./summary";

const ev = (type: string, payload?: unknown) => ({ seq: 1, ts: 0, sessionId: "s1", type, payload });
const long = "x".repeat(120);

describe("summarizeEvent", () => {
  const before = lang();
  beforeAll(() => setLang("es"));
  afterAll(() => setLang(before));

  it.each<[string, unknown, boolean, string]>([
    ["turn started", ev("turn.started", { input: { text: "arregla el test" } }), true, "▸ nueva tarea: arregla el test"],
    ["turn started, text cut at 90", ev("turn.started", { input: { text: long } }), true, `▸ nueva tarea: ${"x".repeat(90)}`],
    ["turn completed with cost", ev("turn.completed", { costUsd: 0.456, durationMs: 1 }), true, "✓ tarea completada · $0.46"],
    ["turn completed, money hidden", ev("turn.completed", { costUsd: 0.456 }), false, "✓ tarea completada"],
    ["turn completed, no cost", ev("turn.completed", { durationMs: 1 }), true, "✓ tarea completada"],
    ["turn completed, zero cost", ev("turn.completed", { costUsd: 0 }), true, "✓ tarea completada"],
    ["turn failed", ev("turn.failed", { error: "limit reached" }), true, "✕ tarea falló: limit reached"],
    ["tool started with a command", ev("tool.started", { tool: "Bash", input: { command: "ls -la" } }), true, "⚙ Bash: ls -la"],
    ["tool started, command cut at 90 without ellipsis", ev("tool.started", { tool: "Bash", input: { command: long } }), true, `⚙ Bash: ${"x".repeat(90)}`],
    ["tool started without a command", ev("tool.started", { tool: "Read", input: { path: "a.ts" } }), true, "⚙ Read"],
    ["tool started with an empty command", ev("tool.started", { tool: "Bash", input: { command: "" } }), true, "⚙ Bash"],
    ["tool completed ok with summary", ev("tool.completed", { tool: "Bash", ok: true, summary: "3 files" }), true, "  ✓ Bash · 3 files"],
    ["tool completed failed, summary cut at 80", ev("tool.completed", { tool: "Edit", ok: false, summary: long }), true, `  ✕ Edit · ${"x".repeat(80)}`],
    ["tool completed without summary", ev("tool.completed", { tool: "Read", ok: true }), true, "  ✓ Read"],
    ["terminal output keeps inner lines, loses trailing white space", ev("terminal.output", { window: "w", chunk: "a\n b \n\t\n" }), true, "a\n b"],
    ["terminal output of white space only", ev("terminal.output", { window: "w", chunk: " \n\t " }), true, ""],
    ["other event types", ev("message.delta", { text: "hola" }), true, ""],
  ])("%s", (_name, event, showMoney, line) => {
    expect(summarizeEvent(event, showMoney)).toBe(line);
  });

  it("takes any payload shape without throwing", () => {
    const cases: [unknown, string][] = [
      [null, ""],
      ["turn.started", ""],
      [42, ""],
      [{ type: "turn.started" }, "▸ nueva tarea: "],
      [ev("turn.started", null), "▸ nueva tarea: "],
      [ev("turn.started", { input: null }), "▸ nueva tarea: "],
      [ev("turn.started", { input: "plain text" }), "▸ nueva tarea: "],
      [ev("tool.started", { tool: "Bash", input: null }), "⚙ Bash"],
      [ev("tool.started", { tool: "Bash", input: { command: 42 } }), "⚙ Bash: 42"],
      [ev("tool.started", { tool: "commandExecution", input: { command: ["bash", "-lc", "ls"] } }), "⚙ commandExecution: bash -lc ls"],
      [ev("tool.started", { tool: { name: "x" }, input: { command: { run: "ls" } } }), "⚙ "],
      [ev("tool.completed", { tool: 7, ok: "yes", summary: null }), "  ✕ 7"],
      [ev("turn.failed", { error: { message: "x" } }), "✕ tarea falló: "],
      [ev("turn.completed", { costUsd: "0.5" }), "✓ tarea completada"],
      [ev("turn.completed", { costUsd: Number.NaN }), "✓ tarea completada"],
      [ev("terminal.output", { chunk: 12 }), "12"],
      [ev("terminal.output", []), ""],
    ];
    for (const [event, line] of cases) expect(summarizeEvent(event, true), JSON.stringify(event)).toBe(line);
  });

  it("speaks English in an English UI, but tool lines stay as they are", () => {
    setLang("en");
    try {
      expect(summarizeEvent(ev("turn.started", { input: { text: "fix it" } }), true)).toBe("▸ new task: fix it");
      expect(summarizeEvent(ev("turn.completed", { costUsd: 1 }), true)).toBe("✓ task completed · $1.00");
      expect(summarizeEvent(ev("turn.failed", { error: "boom" }), true)).toBe("✕ task failed: boom");
      expect(summarizeEvent(ev("tool.started", { tool: "Bash", input: { command: "ls" } }), true)).toBe("⚙ Bash: ls");
    } finally {
      setLang("es");
    }
  });

  it("fills placeholders literally, whatever the user's text holds", () => {
    expect(summarizeEvent(ev("turn.started", { input: { text: "usa $& y {error}" } }), true)).toBe("▸ nueva tarea: usa $& y {error}");
  });
});

describe("cuts", () => {
  it("cuts a turn text of wide characters at 90 of them", () => {
    const line = summarizeEvent(ev("turn.started", { input: { text: "🚀".repeat(95) } }), false);
    expect(line.endsWith("🚀".repeat(90))).toBe(true);
    expect(line.endsWith("🚀".repeat(91))).toBe(false);
  });
});

describe("appendLines", () => {
  const numbered = (from: number, n: number) => Array.from({ length: n }, (_, i) => String(from + i));

  it("keeps the newest 401 lines, adding one at a time or in a batch alike", () => {
    let oneByOne: readonly string[] = [];
    for (const line of numbered(0, 1000)) oneByOne = appendLines(oneByOne, [line]);
    expect(oneByOne).toHaveLength(MAX_LINES);
    expect(oneByOne[0]).toBe("599");
    expect(oneByOne[MAX_LINES - 1]).toBe("999");
    expect(appendLines(numbered(0, 700), numbered(700, 300))).toEqual(oneByOne);
    expect(appendLines([], numbered(0, 1000))).toEqual(oneByOne);
  });

  it("leaves short logs whole and keeps the same list when nothing is added", () => {
    const lines = numbered(0, 3);
    expect(appendLines(lines, ["3"])).toEqual(["0", "1", "2", "3"]);
    expect(appendLines(lines, [])).toBe(lines);
  });
});

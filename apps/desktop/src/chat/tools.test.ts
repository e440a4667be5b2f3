import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { lang, setLang } from "../i18n";
import { CANONICAL_TOOL_NAMES, CANONICAL_TOOLS, canonicalTool, toolDisplayName } from "./tools";

describe("canonicalTool", () => {
  it.each<[unknown, unknown, string | undefined]>([
    ["claude", "Grep", "fs.read"],
    ["claude", "Bash", "bash"],
    ["codex", "commandExecution", "bash"],
    ["codex", "execCommandApproval", "bash"],
    ["codex", "applyPatchApproval", "fs.write"],
    ["gemini", "replace", "fs.write"],
    ["gemini", "search_file_content", "fs.read"],
    ["gemini", "web_fetch", "net.fetch"],
    ["claude", "SendMessage", "task"],
    ["claude", "TaskStop", "killshell"],
    ["claude", "mcp__k27mac__mac_imessage", "mac.imessage"],
    // Outside the table: another engine's name, wrong letter case, unknown engines and shapes.
    ["codex", "Read", undefined],
    ["gemini", "Bash", undefined],
    ["claude", "bash", undefined],
    ["acp:other", "Bash", undefined],
    ["claude", "constructor", undefined],
    ["claude", "__proto__", undefined],
    ["toString", "Bash", undefined],
    [null, "Bash", undefined],
    ["claude", 42, undefined],
  ])("(%j, %j) → %j", (engine, native, canonical) => {
    expect(canonicalTool(engine, native)).toBe(canonical);
  });

  it("lists the canonical names in table order, every native name of a row mapping back to it", () => {
    expect(CANONICAL_TOOL_NAMES).toEqual([
      "bash", "fs.read", "fs.write", "net.fetch", "toolsearch", "todowrite", "task", "skill", "bashoutput", "killshell",
      "mac.open", "mac.notify", "mac.shortcut", "mac.osascript", "mac.whatsapp", "mac.imessage",
    ]);
    for (const row of CANONICAL_TOOLS) {
      for (const [engine, natives] of Object.entries(row.natives)) {
        for (const native of natives ?? []) expect(canonicalTool(engine, native), native).toBe(row.canonical);
      }
    }
    expect(CANONICAL_TOOLS[1].natives.codex).toEqual([]);
  });
});

describe("toolDisplayName", () => {
  const before = lang();
  beforeAll(() => setLang("es"));
  afterAll(() => setLang(before));

  it("shows the shell tool, in any letter case, as the friendly word in the normal font", () => {
    for (const name of ["bash", "Bash", "BASH"]) expect(toolDisplayName(name)).toEqual({ text: "Trabajando", mono: false });
    setLang("en");
    try {
      expect(toolDisplayName("Bash")).toEqual({ text: "Working", mono: false });
    } finally {
      setLang("es");
    }
  });

  it("shows every other tool unchanged in the monospace font", () => {
    expect(toolDisplayName("commandExecution")).toEqual({ text: "commandExecution", mono: true });
    expect(toolDisplayName("run_shell_command")).toEqual({ text: "run_shell_command", mono: true });
    expect(toolDisplayName("bash ")).toEqual({ text: "bash ", mono: true });
    expect(toolDisplayName(undefined)).toEqual({ text: "", mono: true });
    expect(toolDisplayName({ name: "Bash" })).toEqual({ text: "", mono: true });
  });
});

// Tool names across engines. Each engine reports the same capability under its own name; the
// canonical table is the shared vocabulary, and the display name is how the chat shows a tool.
import { t } from "../i18n";

export type ToolEngine = "claude" | "codex" | "gemini";

export interface CanonicalTool {
  canonical: string;
  natives: Readonly<Partial<Record<ToolEngine, readonly string[]>>>;
}

const mac = (tool: string): CanonicalTool => ({ canonical: `mac.${tool}`, natives: { claude: [`mcp__k27mac__mac_${tool}`] } });

export const CANONICAL_TOOLS: readonly CanonicalTool[] = [
  {
    canonical: "bash",
    natives: { claude: ["Bash"], codex: ["commandExecution", "execCommandApproval"], gemini: ["run_shell_command"] },
  },
  {
    canonical: "fs.read",
    natives: {
      claude: ["Read", "Glob", "Grep"],
      codex: [],
      gemini: ["read_file", "read_many_files", "list_directory", "glob", "search_file_content"],
    },
  },
  {
    canonical: "fs.write",
    natives: { claude: ["Write", "Edit", "NotebookEdit"], codex: ["fileChange", "applyPatchApproval"], gemini: ["write_file", "replace"] },
  },
  {
    canonical: "net.fetch",
    natives: { claude: ["WebFetch", "WebSearch"], codex: ["webSearch"], gemini: ["google_web_search", "web_fetch"] },
  },
  { canonical: "toolsearch", natives: { claude: ["ToolSearch", "ListAgents"] } },
  { canonical: "todowrite", natives: { claude: ["TodoWrite", "TaskUpdate"] } },
  { canonical: "task", natives: { claude: ["Task", "Agent", "TaskCreate", "SendMessage"] } },
  { canonical: "skill", natives: { claude: ["Skill"] } },
  { canonical: "bashoutput", natives: { claude: ["BashOutput", "TaskOutput", "TaskGet", "TaskList"] } },
  { canonical: "killshell", natives: { claude: ["KillShell", "TaskStop"] } },
  mac("open"),
  mac("notify"),
  mac("shortcut"),
  mac("osascript"),
  mac("whatsapp"),
  mac("imessage"),
];

export const CANONICAL_TOOL_NAMES: readonly string[] = CANONICAL_TOOLS.map((row) => row.canonical);

// Maps, not plain objects: a tool reported as "constructor" or "__proto__" must find nothing.
const byEngine: ReadonlyMap<string, ReadonlyMap<string, string>> = (() => {
  const index = new Map<string, Map<string, string>>();
  for (const row of CANONICAL_TOOLS) {
    for (const [engine, natives] of Object.entries(row.natives)) {
      let names = index.get(engine);
      if (!names) index.set(engine, (names = new Map()));
      for (const native of natives ?? []) names.set(native, row.canonical);
    }
  }
  return index;
})();

/** The canonical name of an engine's native tool; undefined outside the table. Case matters. */
export function canonicalTool(engine: unknown, native: unknown): string | undefined {
  if (typeof engine !== "string" || typeof native !== "string") return undefined;
  return byEngine.get(engine)?.get(native);
}

export interface ToolDisplay {
  text: string;
  /** Tool names proper are code and show in the monospace font; the shell's friendly word is not. */
  mono: boolean;
}

/** How the chat shows a tool: the shell tool as a plain word, every other tool by its name. */
export function toolDisplayName(tool: unknown): ToolDisplay {
  const name = typeof tool === "string" ? tool : typeof tool === "number" ? String(tool) : "";
  if (name.toLowerCase() === "bash") return { text: t("Trabajando"), mono: false };
  return { text: name, mono: true };
}

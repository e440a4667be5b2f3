import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import type { Account, SetupStatus } from "../../kernel/records";
import { accountsSummary, addFolder, budgetSummary, capText, wizardStart } from "./model";

const status = (over: Partial<SetupStatus> = {}): SetupStatus => ({
  version: "0.15.0",
  onboarded: false,
  deps: {},
  policy: { exists: false, preset: "normal", workspaces: [] },
  budget: { dailyUsd: 5, sessionUsd: 2 },
  accounts: [],
  ...over,
});

const account = (label: string, status: Account["status"] = "active"): Account => ({
  id: label,
  engine: "claude",
  label,
  kind: "subscription",
  status,
  createdAt: 0,
});

describe("where the wizard starts", () => {
  it.each([
    ["a saved preset", { exists: true, preset: "cauteloso" as const, workspaces: ["/a"] }, "cauteloso", ["/a"]],
    ["a custom policy", { exists: true, preset: "custom" as const, workspaces: ["/a", "/b"] }, "normal", ["/a", "/b"]],
    ["no saved policy", { exists: false, preset: "audaz" as const, workspaces: [] }, "normal", ["~/Proyectos"]],
  ])("%s", (_name, policy, preset, folders) => {
    const start = wizardStart(status({ policy }));
    expect(start.preset).toBe(preset);
    expect(start.folders).toEqual(folders);
  });

  it("names missing dependencies in the kernel's order, never gemini or tmux", () => {
    const deps = { tmux: { ok: false }, codex: { ok: false }, claude: { ok: true }, gemini: { ok: false }, node: { ok: false } };
    expect(wizardStart(status({ deps })).missingDeps).toEqual(["codex", "node"]);
    expect(wizardStart(status({ deps: { tmux: { ok: false }, gemini: { ok: false } } })).missingDeps).toEqual([]);
  });
});

describe("texts of the caps and the summary", () => {
  beforeEach(() => setLang("es"));

  it.each([
    [5, "$5.00"],
    [9.5, "$9.50"],
    [0.5, "$0.50"],
    [10, "$10"],
    [12, "$12"],
    [100, "$100"],
  ])("cap %d reads %s", (usd, text) => {
    expect(capText(usd)).toBe(text);
  });

  it("shows the summary's numbers as they are and counts only active accounts", () => {
    expect(budgetSummary(10, 9.5)).toBe("$10/día · $9.5/tarea");
    expect(accountsSummary([account("personal"), account("limitada", "rate_limited")])).toBe("1 cuenta conectada (personal)");
    expect(accountsSummary([account("a"), account("b")])).toBe("2 cuentas conectadas (a, b)");
  });

  it("adds a chosen folder once, and nothing for a cancelled picker", () => {
    const list = ["~/Proyectos"];
    expect(addFolder(list, "/srv/code")).toEqual(["~/Proyectos", "/srv/code"]);
    expect(addFolder(list, "~/Proyectos")).toBe(list);
    expect(addFolder(list, null)).toBe(list);
    expect(addFolder(list, "")).toBe(list);
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import type { ModelEntry } from "../kernel/records";
import { countersText, exportFileName, formatSize, showMoney } from "./format";
import { chooseModel, effortOptions, modelForKey, modelOptions, reconcileChoice } from "./picker";

// The texts below are the Spanish sources.
beforeEach(() => setLang("es"));

const m = (id: string, engine: ModelEntry["engine"], efforts?: ModelEntry["efforts"], available?: boolean): ModelEntry => ({
  id,
  label: id.toUpperCase(),
  engine,
  tier: "balanced",
  aliases: [],
  efforts,
  available,
});

const CATALOGUE = [
  m("gem", "gemini", ["low"]),
  m("sonnet", "claude"),
  m("opus", "claude", ["low", "high", "max"]),
  m("gpt", "codex", ["medium"]),
  m("old", "claude", ["low"], false),
];

describe("model picker", () => {
  it("offers available non-Gemini models after Auto, in catalogue order, ignoring malformed entries", () => {
    expect(modelOptions([...CATALOGUE, null, { label: "no id" }])).toEqual(["auto", "sonnet", "opus", "gpt"]);
  });

  it.each<[string, string[]]>([
    ["auto", ["auto", "low", "high", "max"]], // the first Claude model with efforts
    ["gpt", ["auto", "medium"]],
    ["sonnet", []], // no efforts: no effort choice
    ["gem", []], // not offered
  ])("gives %s the effort options %j", (model, options) => {
    expect(effortOptions(model, CATALOGUE)).toEqual(options);
  });

  it("keeps the effort only when the newly chosen model offers it", () => {
    expect(chooseModel(CATALOGUE, { model: "auto", effort: "high" }, "opus")).toEqual({ model: "opus", effort: "high" });
    expect(chooseModel(CATALOGUE, { model: "opus", effort: "high" }, "gpt")).toEqual({ model: "gpt", effort: "auto" });
    expect(chooseModel(CATALOGUE, { model: "opus", effort: "low" }, "sonnet")).toEqual({ model: "sonnet", effort: "auto" });
  });

  it("falls back to Auto for a vanished model and to auto for an effort no longer offered", () => {
    expect(reconcileChoice(CATALOGUE, { model: "old", effort: "low" })).toEqual({ choice: { model: "auto", effort: "low" }, modelGone: true });
    expect(reconcileChoice(CATALOGUE, { model: "gone", effort: "max" })).toEqual({ choice: { model: "auto", effort: "max" }, modelGone: true });
    // Gemini is not offered but it is available: no fallback, and its own efforts count.
    expect(reconcileChoice(CATALOGUE, { model: "gem", effort: "low" })).toMatchObject({ choice: { model: "gem", effort: "low" }, modelGone: false });
    expect(reconcileChoice(CATALOGUE, { model: "gpt", effort: "max" })).toEqual({ choice: { model: "gpt", effort: "auto" }, modelGone: false });
    const same = { model: "opus", effort: "max" };
    expect(reconcileChoice(CATALOGUE, same).choice).toBe(same);
  });

  it.each<[string, string, string | undefined]>([
    ["ArrowDown", "auto", "sonnet"],
    ["ArrowDown", "gpt", "gpt"], // stops at the end
    ["ArrowUp", "auto", "auto"], // stops at the start
    ["ArrowUp", "gpt", "opus"],
    ["ArrowDown", "not-listed", "auto"], // from the first
    ["ArrowUp", "not-listed", "auto"],
    ["Home", "gpt", "auto"],
    ["End", "auto", "gpt"],
    ["Enter", "auto", undefined],
  ])("moves with %s from %s to %s", (key, from, to) => {
    expect(modelForKey(modelOptions(CATALOGUE), from, key)).toBe(to);
  });
});

describe("chat texts", () => {
  it("formats the counters, with money only when shown and above zero", () => {
    expect(countersText({ tokensIn: 0, tokensOut: 0, costUsd: 3 }, true)).toBe("");
    expect(countersText({ tokensIn: 999, tokensOut: 1000, costUsd: 0 }, true)).toBe("↑999 ↓1.0k tokens");
    expect(countersText({ tokensIn: 1_250_000, tokensOut: 12_345, costUsd: 0.125 }, true)).toBe("↑1.3M ↓12.3k tokens · $0.13");
    expect(countersText({ tokensIn: 5, tokensOut: 1, costUsd: 0.5 }, false)).toBe("↑5 ↓1 tokens");
  });

  it.each<[number, string]>([
    [0, "1KB"],
    [400, "1KB"],
    [1_499, "1KB"],
    [1_500, "2KB"],
    [1_000_000, "1000KB"],
    [1_000_001, "1.0MB"],
    [25_480_000, "25.5MB"],
  ])("shows %d bytes as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("hides money only when every active account is a subscription", () => {
    const acc = (status: string, kind: string) => ({ status, kind }) as never;
    expect(showMoney({ accounts: [] })).toBe(true);
    expect(showMoney({ accounts: [acc("active", "subscription"), acc("error", "api_key")] })).toBe(false);
    expect(showMoney({ accounts: [acc("active", "subscription"), acc("active", "api_key")] })).toBe(true);
    expect(showMoney({ accounts: [acc("disabled", "subscription")] })).toBe(true);
  });

  it("names the export after the id's first 8 characters and the UTC date", () => {
    expect(exportFileName("0123456789abcdef", new Date("2025-03-09T23:30:00-05:00"))).toBe("kelo-sesion-01234567-2025-03-10.json");
  });
});

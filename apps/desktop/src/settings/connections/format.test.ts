import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { apiKeyTasks, cleanVarName, connectedOn, customRowsValid, customValues, resetIn, subscriptionTasks, toolIcon, usageByAccount } from "./format";

beforeEach(() => setLang("es"));

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const MIN = 60_000;

describe("reset durations", () => {
  it.each([
    ["59.6 minutes ahead", NOW + 59.6 * MIN, "1 h 0 min"],
    ["25 minutes ahead", NOW + 25 * MIN, "25 min"],
    ["47 h 59 min ahead", NOW + (47 * 60 + 59) * MIN, "47 h 59 min"],
    ["48 hours ahead", NOW + 48 * 60 * MIN, "2 días"],
    ["7 days ahead, as ISO text", new Date(NOW + 7 * 24 * 60 * MIN).toISOString(), "7 días"],
    ["in the past", NOW - MIN, ""],
    ["unreadable", "pronto", ""],
    ["missing", undefined, ""],
  ])("%s", (_name, at, text) => {
    expect(resetIn(at as number | string | undefined, NOW)).toBe(text);
  });
});

describe("usage and tasks", () => {
  it("sums the rows of each account", () => {
    const by = usageByAccount({
      rows: [
        { account_id: "a", cost_usd: 0.25, turns: 1 },
        { account_id: "b", cost_usd: 1, turns: 3 },
        { account_id: "a", cost_usd: 0.5, turns: 2 },
      ],
    });
    expect(by.get("a")).toEqual({ costUsd: 0.75, turns: 3 });
    expect(by.get("c")).toBeUndefined();
  });

  it.each([
    [0, "sin tareas hoy", "—"],
    [1, "tarea hoy", "1 tarea hoy"],
    [2, "tareas hoy", "2 tareas hoy"],
  ])("%d tasks read %j (subscription) and %j (API key)", (n, sub, key) => {
    expect(subscriptionTasks(n)).toBe(sub);
    expect(apiKeyTasks(n)).toBe(key);
  });
});

describe("connection dates", () => {
  const now = new Date(2026, 0, 10, 0, 30);
  it.each([
    ["earlier today", new Date(2026, 0, 10, 0, 5).getTime(), "conectado hoy"],
    ["late yesterday", new Date(2026, 0, 9, 23, 59).getTime(), "conectado ayer"],
    ["unreadable", "nope", ""],
  ])("%s", (_name, at, text) => {
    expect(connectedOn(at, now)).toBe(text);
  });

  it("writes older days with the day number and short month", () => {
    expect(connectedOn(new Date(2026, 0, 2).getTime(), now, "en-US")).toBe("conectado Jan 2");
  });
});

describe("custom connection rows", () => {
  it.each([
    ["my-var name", "MYVARNAME"],
    ["api_key2", "API_KEY2"],
    ["ñandú", "AND"],
  ])("typing %j keeps %j", (typed, kept) => {
    expect(cleanVarName(typed)).toBe(kept);
  });

  it.each([
    ["one complete row", [{ name: "A", value: "1" }], true],
    ["a complete row and a blank one", [{ name: "A", value: "1" }, { name: " ", value: "" }], true],
    ["a complete row and one with only a name", [{ name: "A", value: "1" }, { name: "B", value: "" }], false],
    ["only a value", [{ name: "", value: "x" }], false],
    ["all blank", [{ name: "", value: "" }], false],
  ])("%s → valid %s", (_name, rows, valid) => {
    expect(customRowsValid(rows)).toBe(valid);
  });

  it("sends trimmed, upper-cased names with trimmed values; a later name wins", () => {
    expect(
      customValues([
        { name: " crm_key ", value: " one " },
        { name: "", value: "" },
        { name: "CRM_KEY", value: "two" },
        { name: "URL", value: "https://crm" },
      ]),
    ).toEqual({ CRM_KEY: "two", URL: "https://crm" });
  });

  it("draws unknown providers with the custom icon", () => {
    expect(toolIcon("gone").letter).toBe("+");
    expect(toolIcon("shopify").letter).toBe("Sh");
  });
});

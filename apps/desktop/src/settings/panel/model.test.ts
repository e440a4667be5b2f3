import { describe, expect, it } from "vitest";
import type { Account, SetupStatus } from "../../kernel/records";
import { capLabel, panelStart, subscriptionOnly } from "./model";

const account = (kind: Account["kind"], status: Account["status"] = "active") => ({ kind, status }) as Account;

describe("settings panel rules", () => {
  it.each([
    ["no account at all shows the sliders", [], false],
    ["only active subscriptions hide them", [account("subscription"), account("subscription")], true],
    ["one active API key brings them back", [account("subscription"), account("api_key")], false],
    ["an inactive API key does not count", [account("subscription"), account("api_key", "disabled")], true],
  ])("%s", (_name, accounts, expected) => {
    expect(subscriptionOnly(accounts)).toBe(expected);
  });

  it.each([
    [true, "full"],
    ["full", "full"],
    ["exec-only", "exec-only"],
    [false, false],
    ["something-else", false],
    [undefined, false],
  ] as const)("the OS sandbox %s reads as %s", (osSandbox, mode) => {
    const setup = { policy: { exists: true, preset: "audaz", workspaces: [] }, osSandbox } as unknown as SetupStatus;
    expect(panelStart(setup)).toMatchObject({ osSandbox: mode, preset: "audaz", custom: false, sandboxOn: true });
  });

  it("caps show without fixed decimals", () => {
    expect([capLabel(5), capLabel(0.5), capLabel(12.5)]).toEqual(["$5", "$0.5", "$12.5"]);
  });
});

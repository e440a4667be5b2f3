import { beforeAll, describe, expect, it } from "vitest";
import { loadEnglish, setLang } from "../../i18n";
import { ago, cut, money } from "./format";

describe("panel formats", () => {
  beforeAll(() => loadEnglish("central-panels"));

  it("writes money with two decimals, a missing amount as zero", () => {
    expect([money(3), money(0.005), money(1234.5), money(undefined), money(null), money(Number.NaN)]).toEqual([
      "$3.00",
      "$0.01",
      "$1234.50",
      "$0.00",
      "$0.00",
      "$0.00",
    ]);
  });

  it.each([
    [0, "nunca"],
    [undefined, "nunca"],
    [-59 * 1000, "ahora"],
    [-5 * 60000, "5 min"],
    [-61 * 60000, "1 h"],
    [-(24 * 60 - 1) * 60000, "23 h"],
    [-25 * 3600000, "1 d"],
  ])("an age of %s ms reads %s", (offset, text) => {
    setLang("es");
    const now = 1_700_000_000_000;
    expect(ago(offset === 0 || offset === undefined ? offset : now + offset, now)).toBe(text);
  });

  it("ages in English", () => {
    setLang("en");
    expect(ago(0)).toBe("never");
    expect(ago(1000, 1000)).toBe("just now");
    setLang("es");
  });

  it("cuts by characters, not code units", () => {
    expect(cut("x".repeat(60), 52)).toHaveLength(52);
    expect(cut("🟢".repeat(3), 2)).toBe("🟢🟢");
    expect(cut("corto", 52)).toBe("corto");
  });
});

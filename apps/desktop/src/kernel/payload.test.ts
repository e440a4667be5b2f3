import { describe, expect, it } from "vitest";
import { cutChars, fields, numberOf, optionalText, seqOf, textOf } from "./payload";

describe("payload readers", () => {
  // [input, fields keys, textOf, optionalText, numberOf, seqOf of { seq: input }]
  const cases: [string, unknown, string[], string, string | undefined, number, number | undefined][] = [
    ["text", "hola", [], "hola", "hola", 0, undefined],
    ["empty text", "", [], "", undefined, 0, undefined],
    ["integer", 7, [], "7", "7", 7, 7],
    ["not a number", NaN, [], "", undefined, 0, undefined],
    ["infinity", Infinity, [], "", undefined, 0, undefined],
    ["boolean", true, [], "true", undefined, 0, undefined],
    ["null", null, [], "", undefined, 0, undefined],
    ["absent", undefined, [], "", undefined, 0, undefined],
    ["list of words and numbers", ["ls", "-la", 3, null, ["nested"]], [], "ls -la 3", undefined, 0, undefined],
    ["object", { a: 1 }, ["a"], "", undefined, 0, undefined],
    ["numeric text", "12", [], "12", "12", 0, undefined],
  ];

  it.each(cases)("reads %s", (_name, v, keys, text, optional, num, seq) => {
    expect(Object.keys(fields(v))).toEqual(keys);
    expect(textOf(v)).toBe(text);
    expect(optionalText(v)).toBe(optional);
    expect(numberOf(v)).toBe(num);
    expect(seqOf({ seq: v })).toBe(seq);
  });

  it("reads no sequence number off an envelope that is not an object", () => {
    for (const e of [null, 3, "x", [1]]) expect(seqOf(e)).toBeUndefined();
  });
});

describe("cutChars", () => {
  it.each([
    ["keeps short text whole", "ñandú", 90, "ñandú"],
    ["counts a surrogate pair as one character", "ab😀cd", 3, "ab😀"],
    ["never splits a pair at the end", "😀".repeat(100), 90, "😀".repeat(90)],
    ["keeps a lone surrogate as one character", "\ud800abc", 2, "\ud800a"],
    ["cuts to nothing", "abc", 0, ""],
  ])("%s", (_name, s, n, cut) => {
    expect(cutChars(s, n)).toBe(cut);
    expect(Array.from(cutChars(s, n)).length).toBeLessThanOrEqual(n);
  });
});

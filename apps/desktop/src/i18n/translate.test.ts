import { describe, expect, it } from "vitest";
import { detectLanguage, fill, translate } from "./translate";

describe("language detection", () => {
  it.each([
    ["stored en wins over a Spanish browser", "en", "es-ES", "en"],
    ["stored es wins over an English browser", "es", "en-US", "es"],
    ["an unknown stored value lets British English decide", "fr", "en-GB", "en"],
    ["Mexican Spanish, any case", null, "ES-mx", "es"],
    ["another language falls to English", undefined, "de-DE", "en"],
    ["no preference at all", null, undefined, "en"],
    ["an empty preference", "", "", "en"],
  ])("%s", (_n, stored, preferred, expected) => {
    expect(detectLanguage(stored, preferred)).toBe(expected);
  });
});

describe("translation", () => {
  const dict = { "{n} tarea{s} hoy": "{n} task{s} today", "Hola {name}, {name}": "Hi {name}, {name}" };

  it.each([
    ["singular in Spanish", "es", "{n} tarea{s} hoy", { n: 1, s: "" }, "1 tarea hoy"],
    ["plural in English", "en", "{n} tarea{s} hoy", { n: 2, s: "s" }, "2 tasks today"],
    ["singular in English", "en", "{n} tarea{s} hoy", { n: 1, s: "" }, "1 task today"],
    ["every occurrence is replaced", "en", "Hola {name}, {name}", { name: "Ana" }, "Hi Ana, Ana"],
    ["an absent value leaves an empty gap", "es", "Hola {name}, {name}", { name: undefined }, "Hola , "],
    ["null is a gap too, not a word", "en", "Hola {name}, {name}", { name: null }, "Hi , "],
    ["a placeholder without a value stays as written", "es", "{n} tarea{s} hoy", { n: 3 }, "3 tarea{s} hoy"],
    ["no lookup without an entry", "en", "Sin traducir {x}", { x: 1 }, "Sin traducir 1"],
    ["Spanish never looks up", "es", "{n} tarea{s} hoy", undefined, "{n} tarea{s} hoy"],
  ])("%s", (_n, lang, source, values, expected) => {
    expect(translate(dict, lang as "es" | "en", source, values)).toBe(expected);
  });

  it("keeps replacement patterns in values as typed", () => {
    expect(fill("dijo: {q}", { q: "$& y $1 y $$" })).toBe("dijo: $& y $1 y $$");
  });

  it("applies values in order, each to the previous result", () => {
    // A value that itself contains a later placeholder gets filled by that later value.
    expect(fill("{a}", { a: "{b}!", b: "ok" })).toBe("ok!");
    expect(fill("{a}", { b: "ok", a: "{b}!" })).toBe("{b}!");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { setLang, type Lang } from "../i18n";
import { assistantText, noticeText } from "./format";

afterEach(() => setLang("es"));

describe("texts the view makes of the timeline's data", () => {
  it.each<[Lang, string, string, string]>([
    ["es", "Algo falló: boom", "Hilo nuevo del motor — sigo sin el contexto anterior.", "El motor de este hilo se reinició"],
    ["en", "Something went wrong: boom", "New engine thread — I still don't have the previous context.", "This thread's engine restarted"],
  ])("in %s: a failed turn is introduced, a request's own failure and the notices are shown", (lang, failed, newThread, restarted) => {
    setLang(lang);
    expect(assistantText({ text: "boom", error: "turn_failed" })).toBe(failed);
    // The chat's own failures are the kernel's words, as they came.
    expect(assistantText({ text: "no pude hablar con el kernel", error: "request_failed" })).toBe("no pude hablar con el kernel");
    expect(assistantText({ text: "**hola**" })).toBe("**hola**");
    expect(noticeText("new_thread")).toBe(newThread);
    expect(noticeText("engine_restarted").startsWith(restarted)).toBe(true);
  });
});

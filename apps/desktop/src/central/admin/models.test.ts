import { describe, expect, it } from "vitest";
import { defaultOptions, isTicked, policyToSave, startChoice, toggle } from "./models";

const catalog = [{ id: "opus" }, { id: "sonnet" }, { id: "haiku" }];

describe("models dialog", () => {
  it("sends all-allowed after unticking one model and ticking it again", () => {
    let c = startChoice({ allowed: null, default: null });
    c = toggle(c, catalog, "haiku");
    expect(policyToSave(c, catalog)).toEqual({ allowed: ["opus", "sonnet"], default: null });
    c = toggle(c, catalog, "haiku");
    expect(policyToSave(c, catalog)).toEqual({ allowed: null, default: null });
  });

  it("does not take a policy with as many ids as the catalogue for all-allowed", () => {
    // Two real models and one the catalogue dropped: the counts match, the sets do not.
    const c = startChoice({ allowed: ["opus", "sonnet", "retired"], default: "sonnet" });
    expect(isTicked(c, "haiku")).toBe(false);
    expect(policyToSave(c, catalog)).toEqual({ allowed: ["opus", "sonnet"], default: "sonnet" });
  });

  it("returns the default to Auto when it is unticked, and offers only allowed models", () => {
    let c = startChoice({ allowed: null, default: "opus" });
    c = toggle(c, catalog, "opus");
    expect(c.def).toBe("");
    expect(defaultOptions(c, catalog).map((m) => m.id)).toEqual(["sonnet", "haiku"]);
    expect(policyToSave(c, catalog).default).toBeNull();
  });

  it("drops a default the catalogue does not offer", () => {
    expect(policyToSave(startChoice({ allowed: null, default: "gone" }), catalog)).toEqual({ allowed: null, default: null });
  });
});

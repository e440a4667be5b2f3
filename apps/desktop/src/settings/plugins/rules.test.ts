import { describe, expect, it } from "vitest";
import { KernelError } from "../../kernel/errors";
import type { Plugin, PluginSkill, ScanReport } from "../../kernel/records";
import { groupSkills, isStaleReview, matchesSearch, normalizeGithub, pluginIcon, revealHidden, scanClass, skillsInUse } from "./rules";

const plugin = (id: string, over: Partial<Plugin> = {}): Plugin => ({
  id,
  label: id.toUpperCase(),
  blurb: "",
  source: { kind: "github", repo: `o/${id}` },
  status: "active",
  skills: [],
  installedAt: 0,
  ...over,
});
const skill = (pluginId: string, name: string): PluginSkill => ({ pluginId, pluginLabel: `L-${pluginId}`, name, description: "", enabled: true, verificado: false });

describe("GitHub address normalisation", () => {
  it.each([
    ["ana/videos", "ana/videos"],
    ["  https://github.com/ana/videos.git/ ", "ana/videos"],
    ["HTTP://GitHub.com/ana/videos.GIT", "ana/videos"],
    ["ana/videos///", "ana/videos"],
  ])("%j becomes %j", (input, out) => expect(normalizeGithub(input)).toBe(out));

  it.each(["ana", "ana/videos/tree", "https://github.com/ana", "ana /videos", "/videos", "https://gitlab.com/ana/videos", ""])("%j is not owner and project", (input) =>
    expect(normalizeGithub(input)).toBeNull(),
  );
});

describe("scan classes and stale reviews", () => {
  const scan = (bloqueante: number, findings: number): ScanReport => ({
    files: 3,
    high: bloqueante,
    med: findings - bloqueante,
    bloqueante,
    findings: Array.from({ length: findings }, () => ({ severity: "med", kind: "semantico", label: "", file: "", detail: "" })),
  });
  it("tells blocking, warnings-only and clean apart", () => {
    expect(scanClass(scan(1, 1))).toBe("blocking");
    expect(scanClass(scan(0, 2))).toBe("warnings");
    expect(scanClass(scan(0, 0))).toBe("clean");
  });
  it("knows a stale review by the kernel's code in any language, or by its Spanish words", () => {
    expect(isStaleReview(new KernelError(409, "scan_mismatch", "The content changed since the review"))).toBe(true);
    expect(isStaleReview(new KernelError(409, "x", "El contenido cambio desde ayer"))).toBe(true);
    expect(isStaleReview(new Error("el INFORME ya no coincide"))).toBe(true);
    expect(isStaleReview(new KernelError(409, "scan_blocked", "no se puede instalar"))).toBe(false);
  });
});

describe("what the rows show", () => {
  it("groups skills under installed plugins first, then leftovers in order of first skill", () => {
    const groups = groupSkills([plugin("b"), plugin("a")], [skill("x", "1"), skill("a", "2"), skill("b", "3"), skill("x", "4")]);
    expect(groups.map((g) => [g.title, g.skills.map((s) => s.name)])).toEqual([
      ["B", ["3"]],
      ["A", ["2"]],
      ["L-x", ["1", "4"]],
    ]);
  });
  it("counts no skills in use for a paused plugin", () => {
    expect(skillsInUse(plugin("p", { status: "disabled", skills: ["a", "b", "c"] }))).toBe(0);
    expect(skillsInUse(plugin("p", { skills: ["a", "b", "c"], disabledSkills: ["b"] }))).toBe(2);
  });
  it("draws known icons by id and others by their first letter", () => {
    expect(pluginIcon("hyperframes").letter).toBe("H");
    expect(pluginIcon("x", "  ñandú ").letter).toBe("Ñ");
    expect(pluginIcon("", " ").letter).toBe("•");
  });
  it("searches label, blurb, description and author without case", () => {
    const e = { marketplaceId: "m", name: "n", label: "Vid", blurb: "b", author: "Ana Pérez", source: { kind: "github" as const }, verificado: false };
    expect(matchesSearch(e, " ana ")).toBe(true);
    expect(matchesSearch(e, "zzz")).toBe(false);
  });
  it("makes invisible and bidirectional characters visible in a finding's context", () => {
    expect(revealHidden("a\u200bb\u202ec\u{E0041}")).toBe("a⟦U+200B⟧b⟦U+202E⟧c⟦U+E0041⟧");
    expect(revealHidden("plain ñ text")).toBe("plain ñ text");
  });
});

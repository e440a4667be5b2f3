// Pure rules of the plugin views: GitHub address normalisation, scan classes, the stale-review
// test, icons, skill grouping, the texts derived from records, and making hidden characters visible.
import { isKernelError } from "../../kernel/errors";
import type { MarketplaceEntry, Plugin, PluginSkill, ScanReport } from "../../kernel/records";

export type ScanClass = "blocking" | "warnings" | "clean";

export function scanClass(scan: ScanReport): ScanClass {
  if (scan.bloqueante > 0) return "blocking";
  return scan.findings.length > 0 ? "warnings" : "clean";
}

const GITHUB_PREFIX = /^https?:\/\/github\.com\//i;

/** "owner/project" from what the user typed or pasted, or null when it is not exactly that. */
export function normalizeGithub(address: string): string | null {
  // Slashes on both sides of ".git": a pasted clone address often ends in ".git/".
  let s = address.trim().replace(GITHUB_PREFIX, "");
  s = s.replace(/\/+$/, "").replace(/\.git$/i, "").replace(/\/+$/, "");
  const parts = s.split("/");
  if (parts.length !== 2) return null;
  if (parts.some((p) => p === "" || /\s/.test(p))) return null;
  return s;
}

const STALE_WORDS = /contenido cambi[oó]|informe ya no coincide/i;

/** The install was refused because the reviewed content changed: by code, or by the kernel's words. */
export function isStaleReview(e: unknown): boolean {
  if (isKernelError(e) && e.code === "scan_mismatch") return true;
  const message = e instanceof Error ? e.message : String(e ?? "");
  return STALE_WORDS.test(message);
}

export function isThirdPartyLock(e: unknown): boolean {
  return isKernelError(e) && e.code === "third_party_disabled";
}

export interface PluginIcon {
  letter: string;
  tint: string;
  color: string;
}

const ICONS: Record<string, PluginIcon> = {
  hyperframes: { letter: "H", tint: "rgba(124, 92, 255, 0.16)", color: "#a78bfa" },
  "plugin-dev": { letter: "P", tint: "rgba(255, 90, 31, 0.16)", color: "#ff7a3d" },
  "skill-creator": { letter: "C", tint: "rgba(87, 224, 142, 0.16)", color: "#57e08e" },
  "claude-security": { letter: "S", tint: "rgba(255, 122, 133, 0.16)", color: "#ff9aa2" },
  "frontend-design": { letter: "D", tint: "rgba(255, 203, 94, 0.16)", color: "#ffcb5e" },
};

export function pluginIcon(id: string, label?: string): PluginIcon {
  const known = ICONS[id];
  if (known) return known;
  const base = (label ?? "").trim() || id.trim();
  const letter = base ? [...base][0].toUpperCase() : "•";
  return { letter, tint: "rgba(140, 148, 168, 0.14)", color: "#9aa3b5" };
}

export interface SkillGroup {
  pluginId: string;
  title: string;
  plugin: Plugin | undefined;
  skills: PluginSkill[];
}

/** Installed plugins first, in their order; then any other plugin ids in order of first skill. */
export function groupSkills(plugins: Plugin[], skills: PluginSkill[]): SkillGroup[] {
  const groups: SkillGroup[] = [];
  for (const p of plugins) {
    const own = skills.filter((s) => s.pluginId === p.id);
    if (own.length > 0) groups.push({ pluginId: p.id, title: p.label, plugin: p, skills: own });
  }
  for (const s of skills) {
    if (groups.some((g) => g.pluginId === s.pluginId)) continue;
    groups.push({
      pluginId: s.pluginId,
      title: s.pluginLabel || s.pluginId,
      plugin: undefined,
      skills: skills.filter((x) => x.pluginId === s.pluginId),
    });
  }
  return groups;
}

/** Skills in use: none for a plugin that is not active, else those not switched off. */
export function skillsInUse(p: Plugin): number {
  if (p.status !== "active") return 0;
  const off = new Set(p.disabledSkills ?? []);
  return p.skills.filter((s) => !off.has(s)).length;
}

export function skillKey(pluginId: string, name: string): string {
  return `${pluginId}::${name}`;
}

export function entryInstalled(entry: MarketplaceEntry, plugins: Plugin[]): boolean {
  return plugins.some((p) => p.catalogId === entry.name || p.id === entry.name);
}

export function matchesSearch(entry: MarketplaceEntry, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return [entry.label, entry.blurb, entry.description, entry.author].some((f) => (f ?? "").toLowerCase().includes(q));
}

// Zero-width, bidirectional controls, tag characters and other invisible marks.
const HIDDEN = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u2069\ufeff]|\udb40[\udc00-\udc7f]/g;

/** Shows each invisible or bidirectional character as a visible ⟦U+XXXX⟧ mark. */
export function revealHidden(text: string): string {
  return text.replace(HIDDEN, (ch) => {
    const cp = ch.codePointAt(0) ?? 0;
    return `⟦U+${cp.toString(16).toUpperCase().padStart(4, "0")}⟧`;
  });
}

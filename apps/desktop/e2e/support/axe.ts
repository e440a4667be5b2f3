// axe-core over the page as it is now: the serious and critical WCAG 2.1 A/AA violations. The same
// source runs in Chromium (injected as a script tag) and in the desktop host's web view (handed to
// WebDriver's execute as text).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

export const AXE_PATH = createRequire(import.meta.url).resolve("axe-core");

export interface Violation {
  id: string;
  impact: string | null;
  targets: string[];
}

/** The body of a function that runs axe (already loaded as `window.axe`) and returns the violations. */
export const RUN_AXE = `
  const res = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] } });
  return res.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(" ")) }));
`;

export function axeSource(): string {
  return readFileSync(AXE_PATH, "utf8");
}

export async function violations(page: Page): Promise<Violation[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: AXE_PATH });
  return page.evaluate(`(async () => { ${RUN_AXE} })()`) as Promise<Violation[]>;
}

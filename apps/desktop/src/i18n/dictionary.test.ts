// Guards the English dictionary against the code: every literal text passed to `t` needs an
// entry, and a key and its English text must name the same placeholders.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { englishByArea } from "./dictionary";
import { placeholders } from "./translate";

const SRC = join(__dirname, "..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** Literal first arguments of `t(...)` calls: a plain string literal followed by `,` or `)`. */
function literalKeys(code: string): string[] {
  const keys: string[] = [];
  const call = /(?<![\w$.])t\(\s*/g;
  let m: RegExpExecArray | null;
  while ((m = call.exec(code))) {
    let i = m.index + m[0].length;
    const quote = code[i];
    if (quote !== '"' && quote !== "'" && quote !== "`") continue;
    let j = i + 1;
    while (j < code.length && code[j] !== quote) j += code[j] === "\\" ? 2 : 1;
    const literal = code.slice(i, j + 1);
    i = j + 1;
    while (/\s/.test(code[i] ?? "")) i++;
    if (code[i] !== "," && code[i] !== ")") continue; // an expression such as t("a" + b)
    if (quote === "`" && literal.includes("${")) continue;
    keys.push(Function(`"use strict"; return ${literal};`)() as string);
  }
  return keys;
}

// Areas loaded on demand are checked with the rest, as if they were all loaded.
const lazyAreas = Object.fromEntries(
  Object.entries(import.meta.glob<{ en: Record<string, string> }>("./lazy/*.ts", { eager: true })).map(([f, m]) => [f, m.en]),
);

describe("English dictionary", () => {
  const merged = new Map<string, { file: string; english: string }>();
  const conflicts: string[] = [];
  for (const [file, table] of Object.entries({ ...englishByArea, ...lazyAreas })) {
    for (const [key, english] of Object.entries(table)) {
      const seen = merged.get(key);
      if (seen && seen.english !== english) conflicts.push(`${JSON.stringify(key)}: ${seen.file} vs ${file}`);
      merged.set(key, { file, english });
    }
  }

  it("has an entry for every literal text passed to t", () => {
    const missing: string[] = [];
    for (const file of sources(SRC)) {
      for (const key of literalKeys(readFileSync(file, "utf8"))) {
        if (!merged.has(key)) missing.push(`${relative(SRC, file)}: ${JSON.stringify(key)}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it("gives every key and its English text the same placeholders", () => {
    const mismatched = [...merged].filter(([key, { english }]) => {
      const a = [...placeholders(key)].sort().join();
      const b = [...placeholders(english)].sort().join();
      return a !== b;
    });
    expect(mismatched.map(([k, v]) => `${v.file}: ${JSON.stringify(k)}`)).toEqual([]);
  });

  it("never gives one key two different English texts across areas", () => {
    expect(conflicts).toEqual([]);
  });

  it("finds literal keys the way the code writes them", () => {
    const code = `t("Hola"); t('a\\'b', { x }); t(\`c\`); t("x" + y); t(v); set(t("d")); obj.t("no"); at("no"); t(\`\${e}\`)`;
    expect(literalKeys(code)).toEqual(["Hola", "a'b", "c", "d"]);
  });
});

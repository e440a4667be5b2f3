// The measured work, bundled into one script and run unchanged in each engine (V8 under Node,
// JavaScriptCore through jsc-run). Every figure is a ratio of two timings taken in the same run.
import MarkdownIt from "markdown-it";
import { escapeHtml, renderMarkdown, streamingMarkdown } from "../../apps/desktop/src/chat/markdown";

// The bare engine context of jsc-run has no `performance`.
const now: () => number = typeof performance !== "undefined" ? () => performance.now() : () => Date.now();

function rng(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  "the parser reads each line and keeps the state of the open block so that a reply streamed in small " +
  "pieces renders without flicker while the agent is still writing code tests and notes about " +
  "session_id turn_count max_tokens el archivo está listo & <div> a>b"
).split(" ");

/** A deterministic assistant-style document of about `bytes` characters. */
export function corpus(bytes: number, seed = 1): string {
  const next = rng(seed);
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(next() * xs.length)];
  const sentence = () => {
    const n = 8 + Math.floor(next() * 14);
    const out: string[] = [];
    for (let i = 0; i < n; i++) {
      const w = pick(WORDS);
      const r = next();
      out.push(
        r < 0.04 ? `**${w}**` : r < 0.07 ? `*${w}*` : r < 0.11 ? `\`${w}()\`` : r < 0.13 ? `[${w}](https://example.com/${w}?a=1&b=2)` : r < 0.14 ? `_${w}_` : w,
      );
    }
    return out.join(" ") + ".";
  };
  const blocks: (() => string)[] = [
    () => `## ${sentence().slice(0, 40)}`,
    () => [sentence(), sentence(), sentence()].join(" "),
    () => [sentence(), sentence()].join("\n"),
    () => Array.from({ length: 4 }, (_, i) => (i === 1 ? `  - ${sentence()}` : `- ${sentence()}`)).join("\n"),
    () => Array.from({ length: 3 }, (_, i) => `${i + 1}. ${sentence()}`).join("\n"),
    () =>
      "```ts\n" +
      Array.from({ length: 8 }, (_, i) => `const value_${i} = items.filter((x) => x.size < ${i} && x.ok); // *not* markdown`).join("\n") +
      "\n```",
    () => "| file | lines | status |\n|:--|--:|:-:|\n" + Array.from({ length: 4 }, (_, i) => `| src/mod_${i}.ts | ${i * 37} | **ok** |`).join("\n"),
    () => `> ${sentence()}\n> ${sentence()}`,
    () => "---",
  ];
  let doc = "";
  while (doc.length < bytes) doc += (doc ? "\n\n" : "") + pick(blocks)();
  return doc;
}

/**
 * Best time per call of each function. Rounds of the functions alternate, so that load from other
 * processes on a shared machine falls on all of them alike; each round is long enough for a
 * millisecond clock.
 */
function times(fns: (() => unknown)[], roundMs = 60, rounds = 7): number[] {
  const calls = fns.map((fn) => {
    for (let i = 0; i < 2; i++) fn();
    let n = 1;
    for (;;) {
      const start = now();
      for (let i = 0; i < n; i++) fn();
      if (now() - start >= roundMs) return n;
      n *= 2;
    }
  });
  const best = fns.map(() => Infinity);
  for (let r = 0; r < rounds; r++) {
    fns.forEach((fn, k) => {
      const start = now();
      for (let i = 0; i < calls[k]; i++) fn();
      best[k] = Math.min(best[k], (now() - start) / calls[k]);
    });
  }
  return best;
}

export interface Row {
  name: string;
  ms: number;
  baseline: string;
  baselineMs: number;
}

export function runBench(): Row[] {
  const rows: Row[] = [];
  const md = new MarkdownIt();
  let sink = 0;
  const keep = (s: string) => {
    sink += s.length;
  };

  for (const kb of [100, 200]) {
    const doc = corpus(kb * 1000);
    const [escape, ours, theirs] = times([
      () => keep(escapeHtml(doc)),
      () => keep(renderMarkdown(doc)),
      () => keep(md.render(doc)),
    ]);
    rows.push({ name: `render ${kb} KB document`, ms: ours, baseline: "escape-only pass", baselineMs: escape });
    rows.push({ name: `render ${kb} KB document`, ms: ours, baseline: "markdown-it", baselineMs: theirs });
  }

  // A 20 KB reply arriving in 40-character pieces: one render per piece, as if each landed in its
  // own animation frame.
  const reply = corpus(20_000, 2);
  const prefixes: string[] = [];
  for (let at = 40; at < reply.length; at += 40) prefixes.push(reply.slice(0, at));
  prefixes.push(reply);
  const [escapeAll, whole, streamed] = times([
    () => prefixes.forEach((p) => keep(escapeHtml(p))),
    () => prefixes.forEach((p) => keep(renderMarkdown(p))),
    () => {
      const render = streamingMarkdown();
      prefixes.forEach((p) => keep(render(p)));
    },
  ]);
  const name = `stream 20 KB reply, ${prefixes.length} renders`;
  rows.push({ name: `${name}, whole text each time`, ms: whole, baseline: "escape-only pass per render", baselineMs: escapeAll });
  rows.push({ name: `${name}, streaming renderer`, ms: streamed, baseline: "escape-only pass per render", baselineMs: escapeAll });
  rows.push({ name: `${name}, streaming renderer`, ms: streamed, baseline: "whole text each time", baselineMs: whole });

  // Why no expression of the renderer uses lookbehind.
  const doc = corpus(200_000);
  const behind = new RegExp("(?<!\\*)\\*([^*\\n]+)\\*(?!\\*)", "g");
  const captured = /(^|[^*])\*([^*\n]+)\*(?!\*)/g;
  const [withBehind, withCapture] = times([
    () => keep(doc.replace(behind, "<i>$1</i>")),
    () => keep(doc.replace(captured, "$1<i>$2</i>")),
  ]);
  rows.push({ name: "italic pass with lookbehind", ms: withBehind, baseline: "same pass with a captured prefix", baselineMs: withCapture });

  if (sink < 0) throw new Error("unreachable");
  return rows;
}

(globalThis as Record<string, unknown>).__runBench = runBench;

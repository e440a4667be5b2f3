// The chat's own Markdown converter: plain text in, an HTML fragment out, inserted into the
// assistant bubble without a sanitiser. Safety rests on one rule: everything the author wrote is
// escaped before any tag of ours is added, and code is held aside as NUL-delimited placeholders
// so it is neither formatted nor escaped twice.
//
// It runs inside JavaScriptCore on every animation frame of a streamed reply, so each stage is a
// single pass or one regular-expression replacement, and no expression here uses lookbehind (the
// engine runs those in its interpreter, orders of magnitude slower).

interface Held {
  fences: { lang: string; body: string }[];
  codes: string[];
  raws: string[];
  /** The fence scan ended inside a fence or right on a closing line (it would eat what follows). */
  fenceAtEnd: boolean;
}

/** Renders assistant text to HTML. Never throws; anything that is not a non-empty text yields "". */
export function renderMarkdown(text: unknown): string {
  if (typeof text !== "string" || text === "") return "";
  return renderLines(text).html;
}

type LineClass = "text" | "block";

interface Rendered {
  html: string;
  /** Classes of the first and last line before placeholders were restored. */
  first: LineClass;
  last: LineClass;
  /** Whether a construct is still open at the end, so that text after a blank line could join it. */
  open: boolean;
}

function renderLines(text: string): Rendered {
  const held: Held = { fences: [], codes: [], raws: [], fenceAtEnd: false };
  let s = holdFences(text, held);
  s = holdInlineCode(s, held);
  s = escapeHtml(s);
  s = tables(s.split("\n")).join("\n");
  // A last line of bare hashes takes the next text as its heading, across blank lines.
  const open = held.fenceAtEnd || BARE_HASHES.test(s.slice(s.lastIndexOf("\n") + 1));
  if (s.includes("#")) s = s.replace(HEADING, heading);
  s = emphasis(quotesRulesLists(s.split("\n")).join("\n"));
  // A link's label or target may run across line breaks.
  const linkOpen = s.lastIndexOf("[") > s.lastIndexOf("]") || s.lastIndexOf("](") > s.lastIndexOf(")");
  if (s.includes("](")) s = links(s);
  const para = paragraphs(s.split("\n"));
  return { html: restore(para.html, held), first: para.first, last: para.last, open: open || linkOpen };
}

/** A streamed message's HTML in pieces: finished blocks that never change again, then the rest. */
export interface MarkdownParts {
  /** Finished blocks in order, each with what joins it to the one before; a new list after a reset. */
  done: readonly string[];
  tail: string;
}

/**
 * A renderer for one message that grows by appending, as a streamed reply does. Its parts joined
 * are always exactly `renderMarkdown(text)`, but the text before the last blank line that closes
 * every construct is rendered once and kept, so each frame costs only the unfinished tail. The
 * finished blocks come back as the same strings every time, so a view can leave their elements
 * alone and replace only the tail's. Any other change of text starts over.
 */
export function streamingMarkdownParts(): (text: unknown) => MarkdownParts {
  let done = ""; // the source covered by `chunks`, with the blank lines and first character after it
  let chunks: string[] = [];
  let last: LineClass = "text";
  let tail = 0; // where the unfinished tail starts; text[tail - 1] is a line break
  let scan = 0; // where to look for the next blank line

  const reset = () => {
    done = "";
    chunks = [];
    last = "text";
    tail = scan = 0;
  };

  return (text: unknown): MarkdownParts => {
    if (typeof text !== "string" || text === "") {
      reset();
      return { done: chunks, tail: "" };
    }
    // Placeholders typed into the text refer to entries by index, which only the whole text fixes.
    if (text.includes("\0")) {
      reset();
      return { done: chunks, tail: renderMarkdown(text) };
    }
    if (!text.startsWith(done)) reset();
    for (let p = text.indexOf("\n\n", scan); p >= 0; p = text.indexOf("\n\n", scan)) {
      let q = p + 2;
      while (q < text.length && text.charCodeAt(q) === 10) q++;
      if (q >= text.length) break; // what follows the blank lines has not arrived yet
      scan = q;
      if (p === tail || /\s/.test(text[p - 1])) continue;
      const part = renderLines(text.slice(tail, p));
      if (part.open) continue;
      chunks = chunks.length === 0 ? [part.html] : [...chunks, glue(last, part.first) + part.html];
      last = part.last;
      tail = q;
      done = text.slice(0, tail + 1);
    }
    if (tail >= text.length) return { done: chunks, tail: "" };
    const rest = renderLines(text.slice(tail));
    return { done: chunks, tail: chunks.length === 0 ? rest.html : glue(last, rest.first) + rest.html };
  };
}

/** The streaming renderer's result as one HTML text: always exactly `renderMarkdown(text)`. */
export function streamingMarkdown(): (text: unknown) => string {
  const parts = streamingMarkdownParts();
  let joinedOf: readonly string[] = [];
  let joined = "";
  return (text: unknown): string => {
    const p = parts(text);
    if (p.done !== joinedOf) {
      joinedOf = p.done;
      joined = p.done.join("");
    }
    return joined + p.tail;
  };
}

// What the whole-text render puts between two parts split at blank lines: text paragraphs on
// both sides are one group broken by two <br>; otherwise the groups are joined by a line break.
function glue(before: LineClass, after: LineClass): string {
  return before === "text" && after === "text" ? "<br><br>" : "\n";
}

// ---- code held aside ----

function holdFences(s: string, held: Held): string {
  // Fast exit: most replies have no fence at all.
  if (!s.includes("```")) return s;
  let out = "";
  let copied = 0;
  let at = s.startsWith("```") ? 0 : lineStartFence(s, 0);
  while (at >= 0) {
    out += s.slice(copied, at);
    const infoEnd = s.indexOf("\n", at + 3);
    const close = infoEnd < 0 ? -1 : closingFence(s, infoEnd);
    if (close < 0) {
      held.fenceAtEnd = true;
      return out + rawToken(s.slice(at), held);
    }
    const body = close === infoEnd + 1 ? "" : s.slice(infoEnd + 1, close - 1);
    held.fences.push({ lang: s.slice(at + 3, infoEnd).trim(), body });
    out += `\0F${held.fences.length - 1}\0`;
    const closeEnd = s.indexOf("\n", close + 3);
    if (closeEnd < 0) {
      held.fenceAtEnd = true;
      return out;
    }
    // The closing line's break stays, so a heading, list, quote or table right after the fence
    // starts its own line instead of gluing onto the block.
    copied = closeEnd;
    at = lineStartFence(s, copied);
  }
  return out + s.slice(copied);
}

/** Position of the next "```" at the start of a line, searching from `from`; -1 when none. */
function lineStartFence(s: string, from: number): number {
  const i = s.indexOf("\n```", from);
  return i < 0 ? -1 : i + 1;
}

/** Start of the first closing line after the info line ending at `infoEnd`; -1 when none. */
function closingFence(s: string, infoEnd: number): number {
  let i = s.indexOf("\n```", infoEnd);
  while (i >= 0) {
    const start = i + 1;
    const end = s.indexOf("\n", start + 3);
    if (onlySpace(s, start + 3, end < 0 ? s.length : end)) return start;
    i = s.indexOf("\n```", start);
  }
  return -1;
}

function onlySpace(s: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    // The ASCII blanks are the common case; anything else goes to the full definition.
    if (c === 32 || c === 9 || c === 13) continue;
    if (!/\s/.test(s[i])) return false;
  }
  return true;
}

function rawToken(chunk: string, held: Held): string {
  held.raws.push(chunk);
  return `\0R${held.raws.length - 1}\0`;
}

function holdInlineCode(s: string, held: Held): string {
  let open = s.indexOf("`");
  if (open < 0) return s;
  let out = "";
  let copied = 0;
  let nextBreak = -2; // cached position of the first line break after the open backtick
  while (open >= 0) {
    const close = s.indexOf("`", open + 1);
    if (close < 0) break;
    if (nextBreak !== -1 && nextBreak < open) nextBreak = s.indexOf("\n", open);
    if (nextBreak >= 0 && nextBreak < close) {
      // A pair may not span lines; this backtick stays text and the next one may still open.
      open = close;
      continue;
    }
    held.codes.push(s.slice(open + 1, close));
    out += s.slice(copied, open) + `\0C${held.codes.length - 1}\0`;
    copied = close + 1;
    open = s.indexOf("`", copied);
  }
  return out + s.slice(copied);
}

export function escapeHtml(s: string): string {
  // Three literal-string passes beat one pass with a callback in both engines.
  if (s.includes("&")) s = s.replace(/&/g, "&amp;");
  if (s.includes("<")) s = s.replace(/</g, "&lt;");
  if (s.includes(">")) s = s.replace(/>/g, "&gt;");
  return s;
}

// ---- tables ----

const SEPARATOR = /^\|? *:?-+:? *(?:\| *:?-+:? *)+\|?$/;

function isPiped(line: string): boolean {
  return line.length > 0 && line.charCodeAt(0) === 124 && line.charCodeAt(line.length - 1) === 124;
}

function cells(line: string): string[] {
  let from = 0;
  let to = line.length;
  if (line.charCodeAt(0) === 124) from = 1;
  if (to > from && line.charCodeAt(to - 1) === 124) to--;
  return line.slice(from, to).split("|").map((c) => c.trim());
}

type Align = "left" | "right" | "center";

function alignOf(cell: string): Align {
  const end = cell.endsWith(":");
  if (end && cell.startsWith(":")) return "center";
  return end ? "right" : "left";
}

function row(tag: "th" | "td", line: string, aligns: Align[]): string {
  let html = "<tr>";
  const cs = cells(line);
  for (let i = 0; i < cs.length; i++) {
    html += `<${tag} style="text-align:${aligns[i] ?? "left"}">${cs[i]}</${tag}>`;
  }
  return html + "</tr>";
}

function tables(lines: string[]): string[] {
  let out: string[] | undefined;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (
      line.length >= 3 &&
      isPiped(line) &&
      i + 1 < lines.length &&
      SEPARATOR.test(lines[i + 1])
    ) {
      out ??= lines.slice(0, i);
      const aligns = cells(lines[i + 1]).map(alignOf);
      let html = `<table class="md-table"><thead>${row("th", line, aligns)}</thead><tbody>`;
      i += 2;
      while (i < lines.length && isPiped(lines[i])) html += row("td", lines[i++], aligns);
      out.push(html + "</tbody></table>");
      i--;
    } else if (out) {
      out.push(line);
    }
  }
  return out ?? lines;
}

// ---- headings ----

// The white space after the hashes may cross line breaks: a line of bare hashes takes the next
// line's text as its heading.
const HEADING = /^(#{1,6})\s+(.+)$/gm;
const BARE_HASHES = /^#{1,6}\s*$/;

function heading(_m: string, hashes: string, body: string): string {
  const n = hashes.length;
  return `<h${n} class="md-h">${body}</h${n}>`;
}

// ---- quotes, rules and lists (one pass over the lines) ----

interface Item {
  indent: number;
  ordered: boolean;
  text: string;
}

// The item text is the rest of the line whatever it holds, a stray carriage return included.
const BULLET = /^( *)[-*•]\s+([^]*)$/;
const NUMBERED = /^( *)\d+\.\s+([^]*)$/;

function itemOf(line: string | undefined): Item | undefined {
  if (line === undefined) return undefined;
  // Cheap refusal for the usual prose line before any regular expression runs.
  let k = 0;
  while (k < line.length && line.charCodeAt(k) === 32) k++;
  const c = line.charCodeAt(k);
  if (c === 45 || c === 42 || c === 0x2022) {
    const m = BULLET.exec(line);
    return m ? { indent: m[1].length, ordered: false, text: m[2] } : undefined;
  }
  if (c >= 48 && c <= 57) {
    const m = NUMBERED.exec(line);
    return m ? { indent: m[1].length, ordered: true, text: m[2] } : undefined;
  }
  return undefined;
}

function listOpen(ordered: boolean): string {
  return ordered ? '<ol class="md-ol">' : '<ul class="md-ul">';
}

function listClose(ordered: boolean): string {
  return ordered ? "</ol>" : "</ul>";
}

const QUOTE = /^&gt;\s?/;

function quotesRulesLists(lines: string[]): string[] {
  const out: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (line.startsWith("&gt;")) {
      let html = '<blockquote class="md-quote">' + line.replace(QUOTE, "");
      while (++i < lines.length && lines[i].startsWith("&gt;")) html += "<br>" + lines[i].replace(QUOTE, "");
      out.push(html + "</blockquote>");
      continue;
    }
    if (line === "---" || line === "***" || line === "___") {
      out.push('<hr class="md-hr">');
      i++;
      continue;
    }
    let item = itemOf(line);
    if (!item || item.indent > 0) {
      out.push(line);
      i++;
      continue;
    }
    const ordered = item.ordered;
    let html = listOpen(ordered);
    for (;;) {
      html += "<li>" + item.text;
      i++;
      const next = itemOf(lines[i]);
      if (next && next.indent >= 2) {
        // One level of nesting only: deeper indentation joins the same nested list.
        const nestedOrdered = next.ordered;
        html += listOpen(nestedOrdered);
        let nested: Item | undefined = next;
        while (nested && nested.indent >= 2 && nested.ordered === nestedOrdered) {
          html += "<li>" + nested.text + "</li>";
          nested = itemOf(lines[++i]);
        }
        html += listClose(nestedOrdered);
      }
      html += "</li>";
      const following = itemOf(lines[i]);
      if (!following || following.indent !== 0 || following.ordered !== ordered) break;
      item = following;
    }
    out.push(html + listClose(ordered));
  }
  return out;
}

// ---- emphasis and links ----

const STRIKE = /~~([^\n]+?)~~/g;
const BOLD = /\*\*([^\n]+?)\*\*/g;
// The character before the opening mark is captured and put back instead of using lookbehind.
const ITALIC_STAR = /(^|[^*])\*([^*\n]+)\*(?!\*)/g;
const ITALIC_UNDERSCORE = /(^|[^\p{L}\p{N}_])_([^_\n]+)_(?![\p{L}\p{N}_])/gu;

function emphasis(s: string): string {
  if (s.includes("~~")) s = s.replace(STRIKE, "<s>$1</s>");
  if (s.includes("*")) {
    if (s.includes("**")) s = s.replace(BOLD, "<b>$1</b>");
    s = s.replace(ITALIC_STAR, "$1<i>$2</i>");
  }
  if (s.includes("_")) s = s.replace(ITALIC_UNDERSCORE, "$1<i>$2</i>");
  return s;
}

const WEB = /^https?:\/\//i;

/**
 * `[label](target)`: a label without "]" and a target without ")", both non-empty, matched left
 * to right like a global regular expression would. Written as a scan because the expression
 * backtracks: a long run of "[" before a distant "]" made it quadratic.
 */
function links(s: string): string {
  let out = "";
  let copied = 0;
  let open = s.indexOf("[");
  let close = -1; // first "]" after `open`, kept while it stays ahead
  let paren = -1; // first ")" after the "](", likewise; -2 once there is none left
  while (open >= 0) {
    if (close <= open) close = s.indexOf("]", open + 1);
    if (close < 0) break; // no label can end any more
    if (close > open + 1 && s.charCodeAt(close + 1) === 40) {
      if (paren !== -2 && paren <= close + 1) paren = s.indexOf(")", close + 2);
      if (paren < 0) paren = -2;
      if (paren > close + 2) {
        out += s.slice(copied, open) + link(s.slice(open + 1, close), s.slice(close + 2, paren));
        copied = paren + 1;
        open = s.indexOf("[", copied);
        continue;
      }
    }
    open = s.indexOf("[", open + 1);
  }
  return copied === 0 ? s : out + s.slice(copied);
}

function link(label: string, target: string): string {
  const href = target.trim();
  // A held-aside code span restored inside the attribute would bring its own quotes with it.
  if (!WEB.test(href) || href.includes("\0")) return `[${label}](${href})`;
  return `<a href="${href.replace(/"/g, "&quot;")}" target="_blank" rel="noopener noreferrer">${label}</a>`;
}

// ---- paragraphs ----

const BLOCK_TAG = /^<(?:table|h[1-6]|blockquote|hr|ul|ol|pre)[\s>]/;
const BLOCK_TOKEN = /^\0[FR]\d+\0$/;

function classOf(line: string): LineClass {
  if (line.charCodeAt(0) === 60 && BLOCK_TAG.test(line)) return "block";
  if (line.includes("\0") && BLOCK_TOKEN.test(line.trim())) return "block";
  return "text";
}

function paragraphs(lines: string[]): { html: string; first: LineClass; last: LineClass } {
  const groups: string[] = [];
  const first = classOf(lines[0]);
  let last: LineClass = first;
  let i = 0;
  while (i < lines.length) {
    const cls = classOf(lines[i]);
    last = cls;
    let j = i + 1;
    while (j < lines.length && classOf(lines[j]) === cls) j++;
    if (cls === "block") {
      groups.push(lines.slice(i, j).join("\n"));
    } else {
      // Runs of non-empty lines are pieces: breaks inside a piece become one <br>, the blank
      // lines between pieces two. A line of spaces is not blank.
      let html = "";
      let piece: string | undefined;
      for (let k = i; k < j; k++) {
        const line = lines[k];
        if (line !== "") {
          piece = piece === undefined ? line : piece + "<br>" + line;
        } else if (piece !== undefined) {
          html += (html === "" ? "" : "<br><br>") + piece;
          piece = undefined;
        }
      }
      if (piece !== undefined) html += (html === "" ? "" : "<br><br>") + piece;
      if (html !== "") groups.push(html);
    }
    i = j;
  }
  return { html: groups.join("\n"), first, last };
}

// ---- placeholders back ----

const TOKEN = /\0([FCR])(\d+)\0/g;

function restore(s: string, held: Held): string {
  if (!s.includes("\0")) return s;
  // One pass: a restored code text that happens to contain a token is not expanded again, so a
  // hostile message cannot multiply its size.
  return s.replace(TOKEN, (_m, kind: string, index: string) => {
    const n = Number(index);
    if (kind === "C") {
      const code = held.codes[n];
      return `<code class="mono">${code === undefined ? "" : escapeHtml(code)}</code>`;
    }
    if (kind === "R") {
      const raw = held.raws[n];
      return raw === undefined ? "" : escapeHtml(raw);
    }
    const fence = held.fences[n];
    if (fence === undefined) return "";
    const lang = fence.lang.toLowerCase().replace(/[^a-z0-9+#-]/g, "").slice(0, 20);
    const attr = lang === "" ? "" : ` data-lang="${lang}"`;
    return `<pre class="md-pre"><code class="mono"${attr}>${escapeHtml(fence.body)}</code></pre>`;
  });
}

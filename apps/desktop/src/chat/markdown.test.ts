// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { renderMarkdown, streamingMarkdown, streamingMarkdownParts } from "./markdown";

const code = (s: string) => `<code class="mono">${s}</code>`;
const pre = (body: string, lang?: string) =>
  `<pre class="md-pre"><code class="mono"${lang ? ` data-lang="${lang}"` : ""}>${body}</code></pre>`;
const th = (s: string, a = "left") => `<th style="text-align:${a}">${s}</th>`;
const td = (s: string, a = "left") => `<td style="text-align:${a}">${s}</td>`;
const a = (href: string, label: string) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${label}</a>`;

describe("renderMarkdown", () => {
  it.each<[string, string, string]>([
    ["plain text", "hello", "hello"],
    ["single breaks become <br>", "one\ntwo", "one<br>two"],
    ["paragraphs are two <br>, never <p>", "p1\n\np2\n\n\np3", "p1<br><br>p2<br><br>p3"],
    ["leading and trailing blank lines vanish, lines of spaces stay", "\n\na\n  \nb\n\n", "a<br>  <br>b"],
    ["script tags stay text", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["ampersands and quotes", `a & b "c" 'd'`, `a &amp; b "c" 'd'`],

    ["closed fence", "```js\nconst a = 1 < 2;\n```", pre("const a = 1 &lt; 2;", "js")],
    ["markdown inside a fence stays literal", "```\n**x** `y`\n# z\n```", pre("**x** `y`\n# z")],
    ["language is cleaned and cut", "```  C++ Builder!! \nx\n```", pre("x", "c++builder")],
    ["language cut to 20", "```abcdefghijklmnopqrstuvwxyz\nx\n```", pre("x", "abcdefghijklmnopqrst")],
    ["empty body", "```\n```", pre("")],
    ["closing line may carry trailing spaces", "```\nx\n```  \nafter", pre("x") + "\nafter"],
    ["heading right after a fence", "```\nx\n```\n# Next", pre("x") + '\n<h1 class="md-h">Next</h1>'],
    ["list right after a fence", "```\nx\n```\n- a\n- b", pre("x") + '\n<ul class="md-ul"><li>a</li><li>b</li></ul>'],
    ["quote right after a fence", "```\nx\n```\n> q", pre("x") + '\n<blockquote class="md-quote">q</blockquote>'],
    [
      "table right after a fence",
      "```\nx\n```\n| a |\n|---|---|\n| 1 |",
      pre("x") + `\n<table class="md-table"><thead><tr>${th("a")}</tr></thead><tbody><tr>${td("1")}</tr></tbody></table>`,
    ],
    ["two fences back to back", "```\na\n```\n```\nb\n```", pre("a") + "\n" + pre("b")],
    ["indented fence is no block (its backticks pair as inline code)", "  ```\nx\n  ```", `  ${code("")}\`<br>x<br>  ${code("")}\``],
    ["unclosed fence stays escaped text", "see:\n```py\nif a<b:", "see:\n```py\nif a&lt;b:"],
    ["fence without its line break", "text\n```js", "text\n```js"],
    ["fence with a longer closing marker stays open", "```\nx\n````", "```\nx\n````"],

    ["inline code", "run `npm i` now", `run ${code("npm i")} now`],
    ["inline code is escaped once and not formatted", "`<b> & **x**`", code("&lt;b&gt; &amp; **x**")],
    ["empty inline code", "a``b", `a${code("")}b`],
    ["a pair across a line break is not code, the second backtick pairs later", "`a\nb` c`", `\`a<br>b${code(" c")}`],
    ["lone backtick", "it`s", "it`s"],

    [
      "table with alignments",
      "| a | b |\n|:--|--:|\n| 1 | 2 |",
      `<table class="md-table"><thead><tr>${th("a")}${th("b", "right")}</tr></thead><tbody><tr>${td("1")}${td("2", "right")}</tr></tbody></table>`,
    ],
    [
      "table: centre, extra cells left-aligned, short rows not padded, ends at a non-row",
      "|x|y|\n:-:|---\n|1|2|3|\n|4|\nafter",
      `<table class="md-table"><thead><tr>${th("x", "center")}${th("y")}</tr></thead><tbody><tr>${td("1", "center")}${td("2")}${td("3")}</tr><tr>${td("4", "center")}</tr></tbody></table>\nafter`,
    ],
    ["one-column separator is no table", "| a |\n|---|", "| a |<br>|---|"],
    ["header needs pipes at both ends", "a | b\n|---|---|", "a | b<br>|---|---|"],

    ["heading", "# Title", '<h1 class="md-h">Title</h1>'],
    ["heading levels", "###### six", '<h6 class="md-h">six</h6>'],
    ["no space, no heading; seven hashes, no heading", "#Title\n####### x", "#Title<br>####### x"],
    ["bare hashes take the next line", "##\nTitle", '<h2 class="md-h">Title</h2>'],

    ["quote lines join", "> a\n>b\n> c\nd", '<blockquote class="md-quote">a<br>b<br>c</blockquote>\nd'],
    ["rules", "a\n---\n***\n___\n--- ", 'a\n<hr class="md-hr">\n<hr class="md-hr">\n<hr class="md-hr">\n--- '],

    ["bullet list with nesting", "- a\n  - b\n- c", '<ul class="md-ul"><li>a<ul class="md-ul"><li>b</li></ul></li><li>c</li></ul>'],
    ["one space of indentation ends the list", "- a\n - b", '<ul class="md-ul"><li>a</li></ul>\n - b'],
    ["numbers restart from 1", "3. x\n7. y", '<ol class="md-ol"><li>x</li><li>y</li></ol>'],
    ["the other kind opens a new list", "- a\n1. b", '<ul class="md-ul"><li>a</li></ul>\n<ol class="md-ol"><li>b</li></ol>'],
    ["a blank line ends a list", "- a\n\n- b", '<ul class="md-ul"><li>a</li></ul>\n<ul class="md-ul"><li>b</li></ul>'],
    [
      "nested list of the other kind; deeper indentation joins it; a later other kind ends all",
      "* a\n  1. b\n      2. c\n  - d",
      '<ul class="md-ul"><li>a<ol class="md-ol"><li>b</li><li>c</li></ol></li></ul>\n  - d',
    ],
    ["bullet dot", "• a", '<ul class="md-ul"><li>a</li></ul>'],
    ["items of carriage-return lines", "- a\r\n- b\r", '<ul class="md-ul"><li>a\r</li><li>b\r</li></ul>'],

    ["emphasis", "**b** *i* _u_ ~~s~~", "<b>b</b> <i>i</i> <i>u</i> <s>s</s>"],
    ["snake_case keeps its underscores", "snake_case_name and a_b_", "snake_case_name and a_b_"],
    ["accented letters guard underscores too", "está_bien_", "está_bien_"],
    ["bold takes the shortest match and stays on its line", "**a**b** c\nd**", "<b>a</b>b** c<br>d**"],
    ["a star next to another star is no italic", "***x*", "***x*"],

    ["web link", "[docs](https://x.y/a?b=1&c=2)", a("https://x.y/a?b=1&amp;c=2", "docs")],
    ["target trimmed, any letter case", "[x]( HTTPS://a.b )", a("HTTPS://a.b", "x")],
    ["relative target stays text, rebuilt trimmed", "[f]( src/main.ts )", "[f](src/main.ts)"],
    ["javascript target stays text", "[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["quotes in a target are entities", `[x](https://a.b/"onmouseover="alert(1))`, a("https://a.b/&quot;onmouseover=&quot;alert(1", "x") + ")"],
    ["bare addresses are not linked", "see https://x.y", "see https://x.y"],
    [
      "a code span in the target leaves the construct as text",
      '[x](https://a.b/`" onclick="alert(1)`)',
      `[x](https://a.b/${code('" onclick="alert(1)')})`,
    ],

    ["typed placeholder without an entry is an empty code element", "a\0C0\0b", `a${code("")}b`],
    ["typed fence and raw placeholders without entries vanish", "a\0F3\0b\0R1\0c", "abc"],
    ["typed placeholder reuses a stored code text", "`x` \0C0\0", `${code("x")} ${code("x")}`],
  ])("%s", (_name, input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  it("renders an open fence as text until its closing line arrives", () => {
    const streaming = "Intro\n\n```ts\nlet a = 1;";
    expect(renderMarkdown(streaming)).toBe("Intro\n```ts\nlet a = 1;");
    expect(renderMarkdown(streaming + "\n```")).toBe("Intro\n" + pre("let a = 1;", "ts"));
  });

  it("gives the empty text for absent or non-text input", () => {
    for (const input of ["", null, undefined, 42, {}, ["# x"]]) expect(renderMarkdown(input)).toBe("");
  });

  it("matches links left to right like a global pattern, labels may hold [ and line breaks", () => {
    expect(renderMarkdown("[a [b](https://x) [c](https://y)")).toBe(`${a("https://x", "a [b")} ${a("https://y", "c")}`);
    expect(renderMarkdown("[]( https://x ) [l]() [m](https://z)")).toBe(`[]( https://x ) [l]() ${a("https://z", "m")}`);
    expect(renderMarkdown("[x\ny](https://z)")).toBe(a("https://z", "x<br>y"));
    expect(renderMarkdown("[" + "[".repeat(50) + "]x](https://z)")).toBe("[".repeat(51) + "]x](https://z)");
  });

  it("does not multiply a placeholder typed inside code", () => {
    // Restoring in one pass keeps a typed token inside a code span from pulling the raw chunk in again.
    const big = "x".repeat(1000);
    const out = renderMarkdown("`\0R0\0\0R0\0\0R0\0`\n```\n" + big);
    expect(out.split(big)).toHaveLength(2);
  });
});

// ---- hostile input, checked through a real HTML parser ----

const ALLOWED: Record<string, readonly string[]> = {
  PRE: ["class"],
  CODE: ["class", "data-lang"],
  TABLE: ["class"],
  THEAD: [],
  TBODY: [],
  TR: [],
  TH: ["style"],
  TD: ["style"],
  H1: ["class"],
  H2: ["class"],
  H3: ["class"],
  H4: ["class"],
  H5: ["class"],
  H6: ["class"],
  BLOCKQUOTE: ["class"],
  HR: ["class"],
  UL: ["class"],
  OL: ["class"],
  LI: [],
  S: [],
  B: [],
  I: [],
  A: ["href", "target", "rel"],
  BR: [],
};

/** Every element and attribute the HTML parser builds from `html` that the renderer never makes. */
function foreignMarkup(html: string): string[] {
  const template = document.createElement("template");
  template.innerHTML = html;
  const bad: string[] = [];
  for (const el of Array.from(template.content.querySelectorAll("*"))) {
    const allowed = ALLOWED[el.tagName];
    if (!allowed) {
      bad.push(`<${el.tagName}>`);
      continue;
    }
    for (const attr of Array.from(el.attributes)) {
      if (!allowed.includes(attr.name)) bad.push(`${el.tagName}[${attr.name}]`);
    }
    const href = el.getAttribute("href");
    if (href !== null && !/^https?:\/\//i.test(href)) bad.push(`href=${href}`);
  }
  return bad;
}

function rng(seed: number): () => number {
  // mulberry32: small, seeded, good enough to spread cases.
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  "```", "```js", "`", "\n", "\n\n", "#", "# ", "##\n", "| a | b |", "|---|:-:|", "|", "- ", "  - ", "1. ", " 2. ",
  "> ", ">", "---", "**", "*", "_", "~~", "[", "]", "](", "(", ")", "https://x.y/", "javascript:", "\"", "'", "<", ">",
  "&", "<script>alert(1)</script>", "<img src=x onerror=alert(1)>", "\" onmouseover=\"x", "word", " ", "é", "•", "\r\n",
  "\0", "C0", "F0", "R0", "C9", "\0C0\0", "\0F0\0", "\0R0\0",
];

function randomText(next: () => number, pieces: readonly string[], max = 40): string {
  let s = "";
  const n = 1 + Math.floor(next() * max);
  for (let i = 0; i < n; i++) s += pieces[Math.floor(next() * pieces.length)];
  return s;
}

describe("hostile input", () => {
  it.each([
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "[x](javascript:alert(1))",
    "[x](JaVaScRiPt:alert(1))",
    '[x](https://a.b/" onmouseover="alert(1))',
    "[x](https://a.b/`\" onclick=\"alert(1)`)",
    "[`x\" onclick=\"y`](https://a.b/)",
    "```\"><script>alert(1)</script>\nx\n```",
    "| <b> | \" onclick=\"x |\n|---|---|\n| <i> | ' |",
    "\0C0\0\0F0\0\0R0\0`\"><svg onload=alert(1)>`",
    "# <iframe src=javascript:alert(1)>",
  ])("%j makes only the renderer's own markup", (input) => {
    expect(foreignMarkup(renderMarkdown(input))).toEqual([]);
  });

  it("random mixtures of markup and syntax make only the renderer's own markup and never throw", () => {
    const next = rng(7);
    for (let i = 0; i < 1500; i++) {
      const input = randomText(next, PIECES);
      expect(foreignMarkup(renderMarkdown(input)), JSON.stringify(input)).toEqual([]);
    }
    // An HTML parse per case: on a shared, busy machine this takes seconds.
  }, 60_000);
});

// ---- the streaming renderer must never differ from the whole-text render ----

const REPLY = [
  "# Plan",
  "",
  "I'll change **three** files:",
  "",
  "1. `src/a.ts` — the _parser_",
  "2. src/b.ts",
  "  - nested [link](https://x.y/a_b_c)",
  "",
  "```ts",
  "const a = 1;",
  "",
  "",
  "export default a;",
  "```",
  "Right after the fence.",
  "",
  "| col | n |",
  "|:---:|--:|",
  "| a | 1 |",
  "",
  "> quoted",
  "> twice",
  "",
  "##",
  "",
  "Heading from the next paragraph",
  "",
  "[label",
  "",
  "spanning](https://x.y/z)",
  "",
  "---",
  "Done ~~maybe~~.",
].join("\n");

function streamAndCompare(text: string, cuts: number[]): void {
  const render = streamingMarkdown();
  const parts = streamingMarkdownParts();
  let before: readonly string[] = [];
  for (const cut of cuts) {
    const prefix = text.slice(0, cut);
    const whole = renderMarkdown(prefix);
    expect(render(prefix), JSON.stringify(prefix)).toBe(whole);
    const p = parts(prefix);
    expect(p.done.join("") + p.tail, JSON.stringify(prefix)).toBe(whole);
    // Finished blocks stay the very same strings while the text only grows.
    if (cuts.length > 0 && p.done.length >= before.length) before.forEach((chunk, i) => expect(p.done[i]).toBe(chunk));
    before = p.done;
  }
}

describe("streamingMarkdown", () => {
  it("matches the whole-text render at every length of a realistic reply", () => {
    streamAndCompare(REPLY, Array.from({ length: REPLY.length + 1 }, (_, i) => i));
  });

  it("matches the whole-text render on random texts streamed in random pieces", () => {
    const next = rng(11);
    const streamPieces = PIECES.filter((p) => !p.includes("\0")).concat(["\n\n", "\n\n", "text", "\n\n\n"]);
    for (let i = 0; i < 400; i++) {
      const text = randomText(next, streamPieces, 60);
      const cuts: number[] = [];
      for (let at = 0; at < text.length; at += 1 + Math.floor(next() * 8)) cuts.push(at);
      cuts.push(text.length);
      streamAndCompare(text, cuts);
    }
  });

  it("starts over when the text is replaced rather than extended", () => {
    const render = streamingMarkdown();
    render("# One\n\npara one\n\nmore");
    expect(render("# Two\n\npara")).toBe(renderMarkdown("# Two\n\npara"));
    // Same prefix, but the blank lines after it grew: the kept part must not be reused blindly.
    render("a\n\nb");
    expect(render("a\n\n\n# b")).toBe(renderMarkdown("a\n\n\n# b"));
    expect(render(null)).toBe("");
  });

  it("falls back to whole renders for text with typed placeholders", () => {
    const render = streamingMarkdown();
    const text = "`x`\n\nthen \0C0\0\n\nend";
    expect(render(text)).toBe(renderMarkdown(text));
  });
});

// Cuts the agent's streamed answer into sentences as soon as each one is complete, so the first
// sentence can be spoken while the rest is still arriving. One splitter per turn.

/** Words after which a period never ends a sentence (compared lower-cased, punctuation removed). */
const ABBREVIATIONS = new Set([
  "sr", "sra", "dr", "dra", "ej", "etc", "vs", "p.ej", "ing", "lic",
  "mr", "mrs", "ms", "jr", "st", "e.g", "i.e", "eg", "ie",
]);

// A run of end marks (optionally closed by a bracket or quote) before whitespace or the end of
// the text, or a blank line.
const BOUNDARY = /[.!?…]+[)\]"']?(?=\s|$)|\n\s*\n/g;

function lastWord(candidate: string): string {
  const words = candidate.replace(/[.!?…"')\]]+$/, "").split(/\s+/);
  return (words[words.length - 1] ?? "").toLowerCase();
}

export class SentenceSplitter {
  private buf = "";

  /** Adds streamed text; returns the sentences it completed (possibly none). */
  push(text: string): string[] {
    this.buf += text;
    const sentences: string[] = [];
    let from = 0;
    for (;;) {
      BOUNDARY.lastIndex = from;
      const match = BOUNDARY.exec(this.buf);
      if (!match) break;
      const end = match.index + match[0].length;
      const candidate = this.buf.slice(0, end).trim();
      const word = lastWord(candidate);
      const rest = this.buf.slice(end).replace(/^\s+/, "");
      const isPeriod = match[0].startsWith(".");
      if (ABBREVIATIONS.has(word) || (word === "no" && isPeriod && /^\d/.test(rest))) {
        from = end;
        continue;
      }
      // A period that ends this piece may be the middle of "3.5" or "No. 5" whose next piece has
      // not arrived yet: wait for it (the turn's end flushes whatever is left).
      if (end === this.buf.length && isPeriod && match[0] === "." && (/\d\.$/.test(candidate) || word === "no")) break;
      if (candidate) sentences.push(candidate);
      this.buf = rest;
      from = 0;
    }
    return sentences;
  }

  /** The text still held, trimmed, or null when there is none; the splitter is emptied. */
  flush(): string | null {
    const rest = this.buf.trim();
    this.buf = "";
    return rest ? rest : null;
  }
}

// Readers for event envelopes and payloads. Events come off the stream without validation, so
// every field is read defensively: a missing object, a number where text was expected or a null
// payload gives an empty value, never an exception.

export type Fields = Record<string, unknown>;

/** `v` as a record of fields; anything that is not a plain object reads as an empty one. */
export function fields(v: unknown): Fields {
  return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Fields) : {};
}

/** A field as text: texts as they are, numbers and booleans written out, a list of them joined by spaces. */
export function textOf(v: unknown): string {
  if (typeof v === "string") return v;
  if ((typeof v === "number" && Number.isFinite(v)) || typeof v === "boolean") return String(v);
  if (Array.isArray(v)) return v.map((x) => (Array.isArray(x) ? "" : textOf(x))).filter((x) => x !== "").join(" ");
  return "";
}

/** A non-empty text or finite number as text; undefined for anything else (an absent id). */
export function optionalText(v: unknown): string | undefined {
  if (typeof v === "string") return v !== "" ? v : undefined;
  return typeof v === "number" && Number.isFinite(v) ? String(v) : undefined;
}

/** A finite number, or 0. */
export function numberOf(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

/** An envelope's sequence number; undefined when it has none. */
export function seqOf(event: unknown): number | undefined {
  const s = fields(event).seq;
  return typeof s === "number" && Number.isFinite(s) ? s : undefined;
}

/** The first `n` characters of `s`, counted as code points so that no surrogate pair is split. */
export function cutChars(s: string, n: number): string {
  if (s.length <= n) return s; // fewer UTF-16 units than n means fewer characters too
  let i = 0;
  for (let count = 0; count < n && i < s.length; count++) {
    const c = s.charCodeAt(i);
    const pair = c >= 0xd800 && c <= 0xdbff && (s.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    i += pair ? 2 : 1;
  }
  return s.slice(0, i);
}

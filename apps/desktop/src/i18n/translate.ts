// Pure parts of localisation: language detection and placeholder filling. No module state here,
// so tests can run every rule with plain inputs.

export type Lang = "es" | "en";

export const LOCALE_KEY = "k27.locale";

/** Reads the storage value first; only a missing or unknown one lets the browser's preference decide. */
export function detectLanguage(stored: string | null | undefined, preferred: string | null | undefined): Lang {
  if (stored === "es" || stored === "en") return stored;
  if (!preferred) return "en";
  return preferred.toLowerCase().startsWith("es") ? "es" : "en";
}

export type Values = Record<string, unknown>;

/**
 * Replaces `{name}` by each value in the order given, literally and everywhere, each step working
 * on the previous result. split/join rather than String#replace keeps a "$&" or "$1" in a value
 * exactly as typed.
 */
export function fill(text: string, values?: Values): string {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    const shown = value === null || value === undefined ? "" : String(value);
    out = out.split(`{${name}}`).join(shown);
  }
  return out;
}

/** Placeholder names of a text, for checking that a key and its translation agree. */
export function placeholders(text: string): Set<string> {
  const names = new Set<string>();
  for (const m of text.matchAll(/\{([A-Za-z_][A-Za-z0-9_]*)\}/g)) names.add(m[1]);
  return names;
}

export function translate(dictionary: Readonly<Record<string, string>>, lang: Lang, source: string, values?: Values): string {
  const text = lang === "en" && Object.prototype.hasOwnProperty.call(dictionary, source) ? dictionary[source] : source;
  return fill(text, values);
}

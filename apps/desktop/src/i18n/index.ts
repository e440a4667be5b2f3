// The UI language and the translation function. Every user-visible text in the code is the
// Spanish source wrapped in `t`; English comes from the dictionary. The language is fixed for the
// life of the page: changing it stores the choice and the caller reloads.
import { english } from "./dictionary";

export { loadEnglish } from "./dictionary";
import { detectLanguage, LOCALE_KEY, translate, type Lang, type Values } from "./translate";

export type { Lang, Values } from "./translate";
export { LOCALE_KEY } from "./translate";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    // Some embedders throw on merely touching localStorage.
    return undefined;
  }
}

function readStored(): string | null {
  try {
    return storage()?.getItem(LOCALE_KEY) ?? null;
  } catch {
    return null;
  }
}

let current: Lang = detectLanguage(readStored(), typeof navigator === "undefined" ? undefined : navigator.language);
markDocument();

/** Screen readers pick their voice from the document's language: it follows the UI's. */
function markDocument(): void {
  if (typeof document !== "undefined") document.documentElement.lang = current;
}

export function lang(): Lang {
  return current;
}

/** Makes `next` current and remembers it; redraws nothing. */
export function setLang(next: Lang): void {
  current = next;
  markDocument();
  try {
    storage()?.setItem(LOCALE_KEY, next);
  } catch {
    // A full or forbidden storage only costs the choice on the next start.
  }
}

export function t(source: string, values?: Values): string {
  return translate(english, current, source, values);
}

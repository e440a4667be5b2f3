// What of an answer's text is read aloud: code, links, addresses, markdown marks, file paths,
// inline JSON, long hexadecimal ids and pictographs are not. Applied to one sentence at a time.

const PICTOGRAPHS = /[\u{1F000}-\u{1FAFF}\u{2600}-\u{27BF}\u{2190}-\u{21FF}\u{2300}-\u{23FF}\u{2B00}-\u{2BFF}]/gu;
// Variation selectors apart: in one class with the pictographs the lint rule reads them as a
// combined character.
const VARIATION_SELECTORS = /[\u{FE00}-\u{FE0F}]/gu;

export function cleanForSpeech(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/`[^`]*`/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/https?:\/\/\S+/g, " ")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/\*([^*]+)\*/g, "$1")
    .replace(/__([^_]+)__/g, "$1")
    .replace(/^#{1,6}[ \t]*/gm, "")
    .replace(/^[ \t]*[-*•][ \t]+/gm, "")
    .replace(/(?:~|\.\.|\.)?\/[\w.-]+\/[\w./-]+/g, " ")
    .replace(/\{[^{}\n]*[:,][^{}\n]*\}/g, " ")
    .replace(/\b[0-9a-f]{16,}\b/gi, " ")
    .replace(PICTOGRAPHS, " ")
    .replace(VARIATION_SELECTORS, " ")
    .replace(/\s{2,}/g, " ")
    .trim();
}

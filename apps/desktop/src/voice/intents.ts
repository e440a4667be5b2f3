// Meaning read out of a transcript: the answer to a spoken approval question, the wake and rest
// phrases, and where the wake word sits in an utterance that interrupts the agent.
import { GREETING_WORDS, REPLY_VOCABULARY, REST_PATTERNS, WAKE_WORDS, type ReplyVocabulary, type VoiceLang } from "./vocabulary";

export type ReplyIntent = "stop_all" | "deny" | "allow_always" | "detail" | "allow" | "unclear";

/** A lone stop word is an order only in a short utterance; a longer one merely mentions it. */
const STOP_WORD_MAX_TOKENS = 3;

function replyTokens(transcript: string): string[] {
  return transcript
    .toLowerCase()
    .trim()
    .replace(/\s+/g, " ")
    .replace(/[^a-z0-9_áéíóúñ ]/g, " ")
    .split(/\s+/)
    .filter(Boolean);
}

function hasPhrase(tokens: readonly string[], phrases: readonly string[]): boolean {
  return phrases.some((phrase) => {
    const words = phrase.split(" ");
    for (let i = 0; i + words.length <= tokens.length; i++) {
      if (words.every((w, k) => tokens[i + k] === w)) return true;
    }
    return false;
  });
}

function hasToken(tokens: readonly string[], words: readonly string[]): boolean {
  return tokens.some((t) => words.includes(t));
}

function deniesIt(tokens: readonly string[], v: ReplyVocabulary): boolean {
  if (!hasToken(tokens, v.no)) return false;
  // "no, no preguntes" grants; "no preguntes, cancela" refuses.
  const concession = hasPhrase(tokens, v.concessionPhrases);
  const strongNo = tokens.some((t) => v.no.includes(t) && !v.concessionTokens.includes(t));
  return !concession || strongNo;
}

/**
 * The answer a spoken reply gives. A question ("¿por qué siempre preguntas?") asks for detail
 * before any "always" or "yes" in it can grant anything.
 */
export function classifyReply(transcript: string, lang: VoiceLang): ReplyIntent {
  const v = REPLY_VOCABULARY[lang];
  const tokens = replyTokens(transcript);
  if (hasPhrase(tokens, v.stopAllPhrases)) return "stop_all";
  if (tokens.length <= STOP_WORD_MAX_TOKENS && hasToken(tokens, v.stopAll)) return "stop_all";
  if (deniesIt(tokens, v)) return "deny";
  if (hasToken(tokens, v.detail) || hasPhrase(tokens, v.detailPhrases)) return "detail";
  if (hasToken(tokens, v.always) || hasPhrase(tokens, v.alwaysPhrases)) return "allow_always";
  if (hasToken(tokens, v.yes) || hasPhrase(tokens, v.yesPhrases)) return "allow";
  return "unclear";
}

/** Lower-case, accents removed, everything but letters, digits and blanks made a blank. */
export function normalizeSpeech(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^a-z0-9_\s]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

function escape(word: string): string {
  return word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function wakeAlternatives(lang: VoiceLang): string {
  // Longest first, so "k 27" wins over a shorter variant that is its prefix.
  const words = [...WAKE_WORDS[lang]].sort((a, b) => b.length - a.length);
  return words.map((w) => escape(w).replace(/ /g, "\\s?")).join("|");
}

function containsWord(normalized: string, words: readonly string[]): boolean {
  return normalized.split(" ").some((w) => words.includes(w));
}

/** "hola Kelo", "Kelo": the user calls the voice. A sentence that merely names it is not a call. */
export function isWake(transcript: string, lang: VoiceLang): boolean {
  const text = normalizeSpeech(transcript);
  if (!text) return false;
  if (!new RegExp(`\\b(?:${wakeAlternatives(lang)})\\b`).test(text)) return false;
  return containsWord(text, GREETING_WORDS[lang]) || text.split(" ").length <= 3;
}

/** "tómate 5", "hasta luego": the user sends the voice to rest. */
export function isRest(transcript: string, lang: VoiceLang): boolean {
  return REST_PATTERNS[lang].test(normalizeSpeech(transcript));
}

const REST_LEAD = /^[\s,.:;!?¡¿-]+/;

/** Where the wake word is in a raw transcript, and what was said after it. */
export function findWakeWord(transcript: string, lang: VoiceLang): { hit: boolean; rest: string } {
  const re = new RegExp(`(?<![\\p{L}\\p{N}_])(?:${wakeAlternatives(lang)})(?![\\p{L}\\p{N}_])`, "iu");
  const match = re.exec(transcript);
  if (!match) return { hit: false, rest: "" };
  return { hit: true, rest: transcript.slice(match.index + match[0].length).replace(REST_LEAD, "").trim() };
}

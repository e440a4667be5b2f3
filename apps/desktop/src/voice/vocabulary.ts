// The words the voice acts on, per voice language. Single words are compared with whole tokens;
// phrases are runs of consecutive tokens (written here with blanks between the tokens).

export type VoiceLang = "es" | "en";

export interface ReplyVocabulary {
  yes: readonly string[];
  yesPhrases: readonly string[];
  no: readonly string[];
  always: readonly string[];
  alwaysPhrases: readonly string[];
  detail: readonly string[];
  detailPhrases: readonly string[];
  stopAll: readonly string[];
  stopAllPhrases: readonly string[];
  concessionPhrases: readonly string[];
  concessionTokens: readonly string[];
}

export const REPLY_VOCABULARY: Record<VoiceLang, ReplyVocabulary> = {
  es: {
    yes: ["sí", "si", "sip", "dale", "apruebo", "aprobar", "adelante", "hazlo", "ok", "okay", "correcto", "yes"],
    yesPhrases: [],
    no: ["no", "nel", "cancela", "cancelar", "para", "detente", "niega", "negar", "nop"],
    always: ["siempre", "auto", "confío", "confio"],
    alwaysPhrases: ["siempre sí", "siempre si", "siempre que", "no preguntes"],
    detail: ["detalle", "detalles", "explica", "explícame", "explicame"],
    detailPhrases: ["qué es eso", "que es eso", "por qué", "por que", "más info", "mas info"],
    stopAll: ["alto", "emergencia", "stop"],
    stopAllPhrases: ["detén todo", "deten todo", "para todo"],
    concessionPhrases: ["no preguntes"],
    concessionTokens: ["no"],
  },
  en: {
    yes: ["yes", "yeah", "yep", "yup", "sure", "ok", "okay", "approve", "approved", "proceed", "confirm", "confirmed", "correct", "affirmative"],
    yesPhrases: ["go ahead", "do it", "sounds good"],
    no: ["no", "nope", "nah", "cancel", "deny", "denied", "negative", "stop", "dont", "don"],
    always: ["always", "auto", "trust"],
    alwaysPhrases: ["always yes", "don t ask", "dont ask", "never ask", "stop asking"],
    detail: ["detail", "details", "explain", "why"],
    detailPhrases: ["what is that", "what s that", "more info", "tell me more"],
    stopAll: ["emergency", "abort", "halt"],
    stopAllPhrases: ["stop everything", "stop all", "shut it down", "kill it"],
    concessionPhrases: ["don t ask", "dont ask", "never ask", "stop asking"],
    concessionTokens: ["no", "stop", "don", "dont"],
  },
};

/** Words that, next to the wake word, make an utterance a greeting. */
export const GREETING_WORDS: Record<VoiceLang, readonly string[]> = {
  es: ["hola", "ola", "oye", "oiga", "hey", "ey", "buenas", "buenos", "escucha", "despierta", "epa"],
  en: ["hey", "hi", "hello", "ok", "okay", "good", "morning", "listen", "wake", "yo"],
};

/**
 * The wake word as recognisers write it: the name, the product code with or without a blank,
 * and common mis-hearings (lower-case, without accents).
 */
export const WAKE_WORDS: Record<VoiceLang, readonly string[]> = {
  es: ["kelo", "quelo", "kello", "quello", "kelu", "k27", "k 27", "ka 27", "ca 27", "ka veintisiete", "k veintisiete"],
  en: ["kelo", "kello", "kellow", "kaylo", "kaylow", "keylo", "kelow", "k27", "k 27", "kay 27", "k twenty seven", "kay twenty seven"],
};

/** Rest phrases, matched as whole words on normalised text. */
export const REST_PATTERNS: Record<VoiceLang, RegExp> = {
  es: /\b(?:(?:tomate|toma|date) ?(?:cinco|5)|duermete|duerma|a dormir|descansa|modo siesta|silencio|reposo|hasta luego|luego hablamos)\b/,
  en: /\b(?:take ?(?:five|5)|take a break|go to sleep|sleep now|stand by|silence|quiet|rest now|talk later|talk to you later|see you later|good night)\b/,
};

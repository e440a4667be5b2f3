import { describe, expect, it } from "vitest";
import { approvalQuestion, greeting } from "./lines";
import { classifyReply, findWakeWord, isRest, isWake } from "./intents";
import { cleanForSpeech } from "./speechText";
import { SentenceSplitter } from "./splitter";

function split(pieces: string[]): { sentences: string[][]; rest: string | null } {
  const s = new SentenceSplitter();
  const sentences = pieces.map((p) => s.push(p));
  return { sentences, rest: s.flush() };
}

describe("sentence splitter", () => {
  it.each([
    ["two sentences in one piece", ["Hola. ¿Qué tal?"], [["Hola.", "¿Qué tal?"]], null],
    ["a boundary completed by the next piece", ["Hola", ". Sigo"], [[], ["Hola."]], "Sigo"],
    ["an abbreviation never ends a sentence", ["Lo dijo el Sr. Pérez. Bien."], [["Lo dijo el Sr. Pérez.", "Bien."]], null],
    ["No. before a number", ["Ver el No. 5 hoy."], [["Ver el No. 5 hoy."]], null],
    ["no. before a digit stays one sentence", ["Dijo que no. 5 personas vinieron."], [["Dijo que no. 5 personas vinieron."]], null],
    ["a paragraph break ends a sentence", ["Primero esto\n\nluego aquello"], [["Primero esto"]], "luego aquello"],
    ["closing quotes and brackets stay with the sentence", ['Dijo "vale." (Listo.) Fin'], [['Dijo "vale."', "(Listo.)"]], "Fin"],
    ["an ellipsis and mixed marks", ["Bueno… ¿¡Sí?! Vale"], [["Bueno…", "¿¡Sí?!"]], "Vale"],
    ["e.g. and p.ej. are abbreviations", ["Use e.g. this. Y p.ej. eso. Fin"], [["Use e.g. this.", "Y p.ej. eso."]], "Fin"],
    ["a number cut across pieces waits for its digits", ["Cuesta 3.", "5 euros. Listo"], [[], ["Cuesta 3.5 euros."]], "Listo"],
    ["No. cut across pieces waits for its number", ["Ver el No.", " 5 hoy. Ya"], [[], ["Ver el No. 5 hoy."]], "Ya"],
    ["a period after a number at the end of the answer is flushed", ["Son 3."], [[]], "Son 3."],
    ["a question mark at the end of a piece ends it at once", ["¿Sigo?"], [["¿Sigo?"]], null],
    ["a decimal inside one piece is no boundary", ["Pi es 3.14 más o menos. Ok"], [["Pi es 3.14 más o menos."]], "Ok"],
  ])("%s", (_name, pieces, sentences, rest) => {
    expect(split(pieces)).toEqual({ sentences, rest });
  });

  it("flush of an empty or blank buffer is null", () => {
    expect(split([]).rest).toBeNull();
    expect(split(["  \n "]).rest).toBeNull();
  });
});

describe("speech text cleaner", () => {
  it.each([
    ["code, a path and a pictograph go", "Mira `npm test` en ~/proyecto/src/app.ts ✅", "Mira en"],
    ["a fenced block goes", "Antes ```js\nconst a = 1;\n``` después", "Antes después"],
    ["a link keeps its text, an address goes", "Lee [la guía](https://x.io/g) o https://x.io/a?b=1 ya", "Lee la guía o ya"],
    ["emphasis is unwrapped", "Es **muy** *bien* __hecho__", "Es muy bien hecho"],
    ["headings and bullets lose their marks (single line breaks stay)", "## Plan\n- uno\n  * dos\n• tres", "Plan\nuno\ndos\ntres"],
    ["relative paths go", "Abre ./src/main.ts y ../lib/x/y.ts", "Abre y"],
    ["inline JSON goes, braces in prose stay", 'Manda {"a": 1} o {nada}', "Manda o {nada}"],
    ["long hexadecimal ids go, short ones stay", "Commit 0123456789abcdefABCD y abc123", "Commit y abc123"],
    ["arrows and symbols go", "Paso 1 → paso 2 ⚡", "Paso 1 paso 2"],
    ["only code leaves nothing", "`ls -la`", ""],
  ])("%s", (_name, text, spoken) => {
    expect(cleanForSpeech(text)).toBe(spoken);
  });
});

describe("reply classifier", () => {
  it.each([
    ["no, no preguntes", "es", "allow_always"],
    ["no preguntes, cancela", "es", "deny"],
    ["para todo", "es", "stop_all"],
    ["bueno mejor para todo ahora mismo", "es", "stop_all"],
    ["alto", "es", "stop_all"],
    ["¡Alto ya!", "es", "stop_all"],
    ["pon el volumen un poco más alto por favor", "es", "unclear"],
    ["sí, pero explícame", "es", "detail"],
    ["¿por qué siempre preguntas?", "es", "detail"],
    ["¿qué es eso?", "es", "detail"],
    ["siempre", "es", "allow_always"],
    ["sí", "es", "allow"],
    ["dale, hazlo", "es", "allow"],
    ["no", "es", "deny"],
    ["para", "es", "deny"],
    ["", "es", "unclear"],
    ["mañana", "es", "unclear"],
    ["don't ask again", "en", "allow_always"],
    ["go ahead", "en", "allow"],
    ["nope", "en", "deny"],
    ["stop asking", "en", "allow_always"],
    ["stop everything", "en", "stop_all"],
    ["abort", "en", "stop_all"],
    ["halt the build when the tests are done", "en", "unclear"],
    ["why always ask?", "en", "detail"],
    ["tell me more", "en", "detail"],
    ["always", "en", "allow_always"],
  ] as const)("%j (%s) is %s", (text, lang, intent) => {
    expect(classifyReply(text, lang)).toBe(intent);
  });
});

describe("wake, rest and the wake word", () => {
  it.each([
    ["hola Kelo", "es", true],
    ["Kelo", "es", true],
    ["Kélo.", "es", true],
    ["oye Kelo, qué hora es", "es", true],
    ["ayer le pedí a Kelo que revisara todo", "es", false],
    ["hola qué tal", "es", false],
    ["hola k 27", "es", true],
    ["hey K27", "en", true],
    ["hey kello", "en", true],
    ["", "en", false],
  ] as const)("wake %j (%s): %s", (text, lang, wake) => {
    expect(isWake(text, lang)).toBe(wake);
  });

  it.each([
    ["tómate 5", "es", true],
    ["tomate cinco", "es", true],
    ["buenas noches, hasta luego", "es", true],
    ["buenas noches", "es", false],
    ["date cinco minutos", "es", true],
    ["el tomate está rojo", "es", false],
    ["take five", "en", true],
    ["good night", "en", true],
    ["take the file", "en", false],
  ] as const)("rest %j (%s): %s", (text, lang, rest) => {
    expect(isRest(text, lang)).toBe(rest);
  });

  it.each([
    ["Kelo, para ya", "es", { hit: true, rest: "para ya" }],
    ["oye KELO: ¿revisa los tests?", "es", { hit: true, rest: "revisa los tests?" }],
    ["kelonia", "es", { hit: false, rest: "" }],
    ["sin nombre", "es", { hit: false, rest: "" }],
    ["k27 - run it again", "en", { hit: true, rest: "run it again" }],
  ] as const)("finds the wake word in %j", (text, lang, found) => {
    expect(findWakeWord(text, lang)).toEqual(found);
  });
});

describe("spoken lines", () => {
  it.each([
    ["Bash", "es", "Necesito ejecutar un comando en la terminal. Lo tienes en pantalla. ¿Lo apruebo? Puedes decir sí, no, o siempre."],
    ["edit_file", "en", "I need to write or change a file. It's on your screen. Should I go ahead? You can say yes, no, or always."],
    ["git_push", "es", "Necesito hacer un cambio en el repositorio o publicar. Lo tienes en pantalla. ¿Lo apruebo? Puedes decir sí, no, o siempre."],
    ["WebFetch", "en", "I need to make a request over the internet. It's on your screen. Should I go ahead? You can say yes, no, or always."],
    ["mystery", "es", "Necesito hacer una acción que necesita tu permiso. Lo tienes en pantalla. ¿Lo apruebo? Puedes decir sí, no, o siempre."],
  ] as const)("approval question for %s (%s)", (tool, lang, text) => {
    expect(approvalQuestion(tool, lang)).toBe(text);
  });

  it.each([
    [5, "es", "Buenos días, señor. ¿En qué le ayudo?"],
    [11, "en", "Good morning, sir. How can I help?"],
    [12, "es", "Buenas tardes, señor. ¿En qué le ayudo?"],
    [19, "en", "Good afternoon, sir. How can I help?"],
    [20, "es", "Buenas noches, señor. ¿En qué le ayudo?"],
    [4, "en", "Good evening, sir. How can I help?"],
  ] as const)("greeting at %i h (%s)", (hour, lang, text) => {
    expect(greeting(hour, lang)).toBe(text);
  });
});

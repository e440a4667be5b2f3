// The two lines the voice composes itself: the spoken approval question and the greeting.
import type { VoiceLang } from "./vocabulary";

const DESCRIPTIONS: ReadonlyArray<{ parts: readonly string[]; es: string; en: string }> = [
  { parts: ["bash", "shell", "command", "exec", "terminal", "run"], es: "ejecutar un comando en la terminal", en: "run a command in the terminal" },
  { parts: ["write", "edit", "create", "patch", "append", "file", "fs"], es: "escribir o cambiar un archivo", en: "write or change a file" },
  { parts: ["read", "cat", "view"], es: "leer un archivo", en: "read a file" },
  { parts: ["git", "push", "commit", "deploy"], es: "hacer un cambio en el repositorio o publicar", en: "make a change in the repository or publish" },
  { parts: ["web", "fetch", "http", "curl", "search", "net", "api"], es: "hacer una petición por internet", en: "make a request over the internet" },
  { parts: ["mac", "apple", "osascript", "system", "open", "app"], es: "hacer una acción en tu equipo", en: "do an action on your computer" },
];

const FALLBACK = { es: "hacer una acción que necesita tu permiso", en: "do an action that needs your permission" };

export function approvalQuestion(tool: string, lang: VoiceLang): string {
  const name = tool.toLowerCase();
  const found = DESCRIPTIONS.find((d) => d.parts.some((p) => name.includes(p))) ?? FALLBACK;
  return lang === "en"
    ? `I need to ${found.en}. It's on your screen. Should I go ahead? You can say yes, no, or always.`
    : `Necesito ${found.es}. Lo tienes en pantalla. ¿Lo apruebo? Puedes decir sí, no, o siempre.`;
}

export function greeting(hour: number, lang: VoiceLang): string {
  const part = hour >= 5 && hour <= 11 ? 0 : hour >= 12 && hour <= 19 ? 1 : 2;
  if (lang === "en") return `${["Good morning", "Good afternoon", "Good evening"][part]}, sir. How can I help?`;
  return `${["Buenos días", "Buenas tardes", "Buenas noches"][part]}, señor. ¿En qué le ayudo?`;
}

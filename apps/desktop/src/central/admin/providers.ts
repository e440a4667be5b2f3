// The model providers whose keys a company or a person links, in display order, with a hint of
// each vendor's key format for the placeholder.
export interface KeyProvider {
  id: string;
  label: string;
  hint: string;
}

export const KEY_PROVIDERS: readonly KeyProvider[] = [
  { id: "anthropic", label: "Claude (Anthropic)", hint: "sk-ant-…" },
  { id: "openai", label: "ChatGPT (OpenAI)", hint: "sk-…" },
  { id: "google", label: "Gemini (Google)", hint: "AIza…" },
  { id: "xai", label: "Grok (xAI)", hint: "xai-…" },
];

/** The model gateway's providers, as the owner console names them. */
export const GATEWAY_LABELS: Readonly<Record<string, string>> = {
  anthropic: "Anthropic (Claude)",
  openai: "OpenAI (Codex/GPT)",
  gemini: "Google (Gemini)",
  openrouter: "OpenRouter (catálogo)",
};

export const GATEWAY_HINTS: Readonly<Record<string, string>> = {
  anthropic: "sk-ant-…",
  openai: "sk-…",
  gemini: "AIza…",
  openrouter: "sk-or-…",
};

/** A secret's name as typed: upper case, anything outside A–Z, 0–9 and "_" made "_". */
export function secretName(typed: string): string {
  return typed.toUpperCase().replace(/[^A-Z0-9_]/g, "_");
}

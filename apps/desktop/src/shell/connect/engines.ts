// The fixed table of engines: how each is drawn and which account kinds it offers. Every view that
// draws an engine or an account uses it.
import { t } from "../../i18n";
import type { AccountKind } from "../../kernel/records";

export interface EngineDescriptor {
  id: "claude" | "codex" | "gemini";
  name: string;
  glyph: string;
  tint: string;
  color: string;
  description: string;
  /** The first is the default. */
  kinds: AccountKind[];
}

// Descriptions are read through t once, at load: a language change reloads the page.
export const ENGINES: readonly EngineDescriptor[] = [
  {
    id: "claude",
    name: "Claude",
    glyph: "✦",
    tint: "rgba(217,119,87,.12)",
    color: "#e08a63",
    description: t("Anthropic · suscripción o API key"),
    kinds: ["subscription", "api_key"],
  },
  {
    id: "codex",
    name: "Codex",
    glyph: "⬡",
    tint: "rgba(16,163,127,.12)",
    color: "#2bd4a4",
    description: t("Usa tu SUSCRIPCIÓN de ChatGPT (Plus/Pro) — inicia sesión y listo"),
    kinds: ["subscription"],
  },
  {
    id: "gemini",
    name: "Gemini",
    glyph: "◆",
    tint: "rgba(107,138,253,.14)",
    color: "#87a4ff",
    description: t("Google · deshabilitado temporalmente"),
    kinds: ["api_key"],
  },
];

/** Engines a user can connect today; Gemini's row only draws accounts that already exist. */
export const OFFERED_ENGINES: readonly EngineDescriptor[] = ENGINES.filter((e) => e.id !== "gemini");

/** An engine outside the table is drawn as Claude. */
export function engineDescriptor(engine: string): EngineDescriptor {
  return ENGINES.find((e) => e.id === engine) ?? ENGINES[0];
}

/** What the official installer's size costs the user in time. */
export function installSizeHint(engine: string): string {
  return engine === "codex" ? t(" (~100 MB, unos minutos)") : t(" (~1 minuto)");
}

/** First characters of the provider's key format, for the hidden key field's placeholder. */
export function apiKeyPlaceholder(engine: string): string {
  if (engine === "claude") return "sk-ant-…";
  if (engine === "gemini") return "AIza…";
  return "sk-…";
}

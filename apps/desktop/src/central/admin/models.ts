// The models dialog's rules. "All allowed" is sent only when every catalogue model is ticked:
// a policy naming ids the catalogue no longer has must not pass for "all" because the counts
// happen to match. A default that stops being allowed goes back to Auto.
import type { ModelEntry, ModelPolicy } from "./records";

export interface ModelChoice {
  /** The ticked ids; null while every model is allowed and nothing was unticked yet. */
  allowed: Set<string> | null;
  /** The default model's id; "" is Auto. */
  def: string;
}

export function startChoice(policy: ModelPolicy | null | undefined): ModelChoice {
  const allowed = Array.isArray(policy?.allowed) ? new Set(policy.allowed.filter((id) => typeof id === "string")) : null;
  return { allowed, def: typeof policy?.default === "string" ? policy.default : "" };
}

export function isTicked(choice: ModelChoice, id: string): boolean {
  return choice.allowed === null || choice.allowed.has(id);
}

export function toggle(choice: ModelChoice, catalog: readonly ModelEntry[], id: string): ModelChoice {
  const allowed = new Set(choice.allowed ?? catalog.map((m) => m.id));
  if (allowed.has(id)) allowed.delete(id);
  else allowed.add(id);
  return { allowed, def: allowed.has(choice.def) ? choice.def : "" };
}

function everyTicked(allowed: ReadonlySet<string>, catalog: readonly ModelEntry[]): boolean {
  return catalog.every((m) => allowed.has(m.id));
}

/** The models the default list offers: every allowed catalogue model. */
export function defaultOptions(choice: ModelChoice, catalog: readonly ModelEntry[]): ModelEntry[] {
  return catalog.filter((m) => isTicked(choice, m.id));
}

/** What "Guardar" sends. */
export function policyToSave(choice: ModelChoice, catalog: readonly ModelEntry[]): ModelPolicy {
  const all = choice.allowed === null || everyTicked(choice.allowed, catalog);
  const allowed = all ? null : catalog.filter((m) => choice.allowed!.has(m.id)).map((m) => m.id);
  const offered = defaultOptions(choice, catalog).some((m) => m.id === choice.def);
  const def = choice.def && offered ? choice.def : null;
  return { allowed, default: def };
}

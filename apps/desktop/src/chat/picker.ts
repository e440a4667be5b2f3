// The model and effort choice for new sessions, as pure rules over the kernel's model catalogue.
// The catalogue arrives unvalidated; entries without an id are ignored.
import type { ModelEntry } from "../kernel/records";

export const AUTO = "auto";

export interface Choice {
  model: string;
  effort: string;
}

function usable(list: unknown): ModelEntry[] {
  if (!Array.isArray(list)) return [];
  return list.filter((m): m is ModelEntry => !!m && typeof m === "object" && typeof (m as ModelEntry).id === "string" && (m as ModelEntry).id !== "");
}

/** Models that exist now: only an explicit `available: false` hides one. */
export function availableModels(list: unknown): ModelEntry[] {
  return usable(list).filter((m) => m.available !== false);
}

/** What the picker lists: available models, Gemini left out, in the catalogue's order. */
export function offeredModels(list: unknown): ModelEntry[] {
  return availableModels(list).filter((m) => m.engine !== "gemini");
}

function effortsOf(m: ModelEntry | undefined): string[] {
  return m && Array.isArray(m.efforts) ? m.efforts.filter((e: unknown): e is string => typeof e === "string") : [];
}

/** The model whose efforts are offered: for "auto", the first Claude model that has efforts. */
export function effortModel(model: string, among: readonly ModelEntry[]): ModelEntry | undefined {
  if (model === AUTO) return among.find((m) => m.engine === "claude" && effortsOf(m).length > 0);
  return among.find((m) => m.id === model);
}

/** "auto" followed by the effort model's efforts; empty when there is no effort choice. */
export function effortOptions(model: string, list: unknown): string[] {
  const efforts = effortsOf(effortModel(model, offeredModels(list)));
  return efforts.length === 0 ? [] : [AUTO, ...efforts];
}

/** Picking a model keeps the effort only when the new model offers it. */
export function chooseModel(list: unknown, current: Choice, model: string): Choice {
  const efforts = effortsOf(effortModel(model, offeredModels(list)));
  const effort = efforts.length === 0 || !efforts.includes(current.effort) ? AUTO : current.effort;
  return { model, effort };
}

/**
 * After the catalogue (re)loads: a model that is no longer available falls back to "auto" (the
 * caller tells the user), and so does an effort its model no longer offers.
 */
export function reconcileChoice(list: unknown, current: Choice): { choice: Choice; modelGone: boolean } {
  const available = availableModels(list);
  let { model, effort } = current;
  const modelGone = model !== AUTO && !available.some((m) => m.id === model);
  if (modelGone) model = AUTO;
  if (effort !== AUTO && !effortsOf(effortModel(model, available)).includes(effort)) effort = AUTO;
  return { choice: model === current.model && effort === current.effort ? current : { model, effort }, modelGone };
}

/** Options of the list box: "auto" and then the offered models' ids. */
export function modelOptions(list: unknown): string[] {
  return [AUTO, ...offeredModels(list).map((m) => m.id)];
}

/** The list box's keys; undefined for keys it does not handle. */
export function modelForKey(options: readonly string[], current: string, key: string): string | undefined {
  if (options.length === 0) return undefined;
  const at = options.indexOf(current);
  switch (key) {
    case "ArrowDown":
      return at < 0 ? options[0] : options[Math.min(at + 1, options.length - 1)];
    case "ArrowUp":
      return at < 0 ? options[0] : options[Math.max(at - 1, 0)];
    case "Home":
      return AUTO;
    case "End":
      return options[options.length - 1];
    default:
      return undefined;
  }
}

export function routeKey(model: string | undefined, effort: string | undefined): string {
  return `${model || AUTO}|${effort || AUTO}`;
}

export function modelLabel(list: unknown, id: string): string | undefined {
  return usable(list).find((m) => m.id === id)?.label;
}

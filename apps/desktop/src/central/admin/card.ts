// What a member card shows, derived from one person of the overview, and what each panel tier may
// do. Pure, so the rules are tested without drawing anything.
import { t } from "../../i18n";
import { ago } from "./format";
import type { Key, Machine, Person } from "./records";

export type Tier = "owner" | "admin" | "viewer";

/** The panel tier of a central session's role: the owner console's drill-down is always `owner`. */
export function tierOf(role: string | undefined): Tier {
  if (role === "org_admin") return "admin";
  if (role === "org_viewer") return "viewer";
  return "owner";
}

export const canOperate = (tier: Tier) => tier !== "viewer";
export const isOwner = (tier: Tier) => tier === "owner";

export type Dot = "online" | "offline" | "revoked";

export interface CardFacts {
  machine: Machine | undefined;
  activeKey: Key | undefined;
  online: boolean;
  subscription: boolean;
  dot: Dot;
  /** "en línea", "visto hace …" or "sin enrolar". */
  presence: string;
  /** The task on the card, or null for "sin actividad reportada". */
  task: string | null;
}

export function cardFacts(person: Person, now: number = Date.now()): CardFacts {
  const machine = person.machines?.[0];
  const activeKey = person.keys?.find((k) => k.status === "active");
  const online = machine?.online === true;
  const subscription = person.access_mode === "subscription";
  const dot: Dot = activeKey || subscription ? (online ? "online" : "offline") : "revoked";
  const presence = online
    ? t("en línea")
    : machine
      ? t("visto hace {ago}", { ago: ago(machine.last_heartbeat ?? 0, now) })
      : t("sin enrolar");
  const current = machine?.current_tasks?.[0];
  const task = current || person.lastTask?.title || null;
  return { machine, activeKey, online, subscription, dot, presence, task };
}

/** Which buttons a card carries for this tier, in their order on the card. */
export type CardAction = "work" | "report" | "skills" | "models" | "keys" | "level" | "trust" | "caps" | "revoke" | "token" | "stop" | "delete";

export function cardActions(facts: Pick<CardFacts, "activeKey" | "online">, tier: Tier): CardAction[] {
  const out: CardAction[] = ["work"];
  if (!canOperate(tier)) return out;
  out.push("report", "skills", "models");
  if (isOwner(tier)) out.push("keys");
  out.push("level");
  if (isOwner(tier)) out.push("trust");
  if (facts.activeKey) out.push("caps", "revoke");
  else out.push("token");
  if (facts.online) out.push("stop");
  out.push("delete");
  return out;
}

/** "{n} miembro" / "{n} miembros", and the balance when the company has one. */
export function membersLine(count: number, balance: number | null | undefined, money: (n: number) => string): string {
  const members = count === 1 ? t("{n} miembro", { n: count }) : t("{n} miembros", { n: count });
  return balance === null || balance === undefined ? members : members + t(" · saldo {bal}", { bal: money(balance) });
}

// Pure rules of the workspace: which sessions are listed, the texts under the product name, the
// spend gauge, and which floating approval cards are on screen.
import { roleLabel, type CentralSession } from "../../central/session";
import { t } from "../../i18n";
import type { Session, SetupStatus } from "../../kernel/records";

export type View = "chat" | "mac" | "set" | "psuper" | "porg";

export const SESSION_LIST_LENGTH = 40;
export const HOT_GAUGE_PERCENT = 80;

export interface FloatingApproval {
  approvalId: string;
  sessionId: string;
  tool: string;
  risk: string;
  input: unknown;
}

/** The kernel's list reduced to what the side panel shows: titled sessions, the first 40. */
export function listedSessions(all: unknown): Session[] {
  if (!Array.isArray(all)) return [];
  return all.filter((s): s is Session => !!s && typeof s === "object" && typeof s.id === "string" && typeof s.title === "string" && s.title !== "").slice(0, SESSION_LIST_LENGTH);
}

/** A session the chat just made goes first at once, title or not. */
export function putFirst(list: readonly Session[], session: Session, replacing?: string): Session[] {
  return [session, ...list.filter((s) => s.id !== session.id && s.id !== replacing)];
}

export function withStatus(list: readonly Session[], sessionId: unknown, status: unknown): readonly Session[] {
  if (typeof sessionId !== "string" || typeof status !== "string") return list;
  let changed = false;
  const next = list.map((s) => {
    if (s.id !== sessionId || s.status === status) return s;
    changed = true;
    return { ...s, status: status as Session["status"] };
  });
  return changed ? next : list;
}

/** Rows of the current owner: the signed-in user's, or the machine's own ("local"). */
export function ownSessions(list: readonly Session[], owner: string): Session[] {
  return list.filter((s) => !s.owner || s.owner === owner);
}

export function isBusy(status: unknown): boolean {
  return status === "running" || status === "waiting_approval";
}

export function versionsText(app: string, kernel: string): string {
  return app ? `app ${app} · kernel ${kernel}` : `kernel ${kernel}`;
}

function activeAccounts(setup: Pick<SetupStatus, "accounts">) {
  return (Array.isArray(setup.accounts) ? setup.accounts : []).filter((a) => a && a.status === "active");
}

export function roleLine(setup: Pick<SetupStatus, "accounts" | "managed" | "version">, user: CentralSession | null, app: string): string {
  const versions = versionsText(app, setup.version);
  if (user) {
    const first = (user.name ?? "").trim().split(/\s+/)[0] ?? "";
    return `${first} · ${roleLabel(user.role)} · ${versions}`;
  }
  const org = setup.managed?.orgName;
  if (org) return `${t("Gestionado por {orgName}", { orgName: org })} · ${versions}`;
  const n = activeAccounts(setup).length;
  return t("{n} asistente{s} · {versions}", { n: String(n), s: n === 1 ? "" : "s", versions });
}

/** Every active account is a subscription (and there is one): spending is not the user's concern. */
export function subscriptionOnly(setup: Pick<SetupStatus, "accounts">): boolean {
  const active = activeAccounts(setup);
  return active.length > 0 && active.every((a) => a.kind === "subscription");
}

export function gaugePercent(spend: number, budget: number): number {
  return Math.min(100, (spend / Math.max(budget, 0.01)) * 100);
}

export function narrowTitle(view: View, selected: Session | null): string {
  switch (view) {
    case "chat":
      return selected?.title || t("Chat");
    case "mac":
      return t("Mi equipo");
    case "set":
      return t("Ajustes");
    case "psuper":
      return t("Panel dueño");
    case "porg":
      return t("Panel empresa");
  }
}

/**
 * Floating cards on screen: every open approval except those the chat view itself shows, which
 * is decided now rather than when the question arrived, so a card never hides behind a view
 * that is no longer there.
 */
export function visibleApprovals(cards: readonly FloatingApproval[], view: View, selectedId: string | null): FloatingApproval[] {
  return cards.filter((c) => !(view === "chat" && selectedId !== null && c.sessionId === selectedId));
}

export function upsertApproval(cards: readonly FloatingApproval[], card: FloatingApproval): FloatingApproval[] {
  return [...cards.filter((c) => c.approvalId !== card.approvalId), card];
}

export function orgTier(role: string | undefined): "admin" | "viewer" | "owner" {
  if (role === "org_admin") return "admin";
  if (role === "org_viewer") return "viewer";
  return "owner";
}

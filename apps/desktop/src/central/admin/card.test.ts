import { describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { cardActions, cardFacts, membersLine, tierOf } from "./card";
import { money } from "./format";
import type { Person } from "./records";

const now = 1_700_000_000_000;
const base: Person = { id: "p1", name: "Ana", email: "ana@x.com", access_mode: "metered" };

describe("member card", () => {
  setLang("es");

  it.each<[string, Person, { dot: string; presence: string; task: string | null }]>([
    ["no machine", { ...base, keys: [{ id: "k", status: "active" }] }, { dot: "offline", presence: "sin enrolar", task: null }],
    [
      "an offline machine",
      { ...base, keys: [{ id: "k", status: "active" }], machines: [{ id: "m", online: false, last_heartbeat: now - 61 * 60000 }], lastTask: { title: "Antes" } },
      { dot: "offline", presence: "visto hace 1 h", task: "Antes" },
    ],
    [
      "an online machine at work",
      { ...base, keys: [{ id: "k", status: "active" }], machines: [{ id: "m", online: true, current_tasks: ["Ahora"] }], lastTask: { title: "Antes" } },
      { dot: "online", presence: "en línea", task: "Ahora" },
    ],
    ["a metered person without an active key", { ...base, keys: [{ id: "k", status: "revoked" }] }, { dot: "revoked", presence: "sin enrolar", task: null }],
    ["a subscription person without keys", { ...base, access_mode: "subscription" }, { dot: "offline", presence: "sin enrolar", task: null }],
  ])("%s", (_name, person, want) => {
    const f = cardFacts(person, now);
    expect({ dot: f.dot, presence: f.presence, task: f.task }).toEqual(want);
  });

  it("offers each tier its buttons, in order", () => {
    const keyed = { activeKey: { id: "k" }, online: true };
    expect(cardActions(keyed, "viewer")).toEqual(["work"]);
    expect(cardActions(keyed, "admin")).toEqual(["work", "report", "skills", "models", "level", "caps", "revoke", "stop", "delete"]);
    expect(cardActions({ activeKey: undefined, online: false }, "owner")).toEqual([
      "work", "report", "skills", "models", "keys", "level", "trust", "token", "delete",
    ]);
  });

  it("derives the tier from the role", () => {
    expect(["org_admin", "org_viewer", "org_owner", "super", undefined].map(tierOf)).toEqual(["admin", "viewer", "owner", "owner", "owner"]);
  });

  it("counts members and shows the balance only when there is one", () => {
    expect(membersLine(1, null, money)).toBe("1 miembro");
    expect(membersLine(3, 12.5, money)).toBe("3 miembros · saldo $12.50");
  });
});

import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import type { CentralSession } from "../../central/session";
import type { Session, SetupStatus } from "../../kernel/records";
import {
  gaugePercent,
  listedSessions,
  narrowTitle,
  ownSessions,
  putFirst,
  roleLine,
  subscriptionOnly,
  visibleApprovals,
  withStatus,
  type FloatingApproval,
} from "./derive";

// The texts below are the Spanish sources.
beforeEach(() => setLang("es"));

const session = (id: string, title: string, extra: Partial<Session> = {}) => ({ id, title, status: "idle", ...extra }) as Session;
const account = (status: string, kind: string) => ({ status, kind }) as SetupStatus["accounts"][number];
const setup = (accounts: SetupStatus["accounts"], managed?: string) =>
  ({ version: "1.2.3", accounts, managed: managed ? { orgName: managed } : undefined }) as SetupStatus;
const user = (role: string, name = "Ana María López") => ({ role, name, email: "ana@x.com" }) as CentralSession;

describe("workspace rules", () => {
  it("lists titled sessions only, at most 40, in the kernel's order, and drops malformed rows", () => {
    const all = [null, session("u", ""), ...Array.from({ length: 45 }, (_, i) => session(`s${i}`, `T${i}`)), { id: 7 }];
    const listed = listedSessions(all);
    expect(listed).toHaveLength(40);
    expect(listed[0].id).toBe("s0");
    expect(listed.at(-1)!.id).toBe("s39");
    expect(listedSessions({ not: "a list" })).toEqual([]);
  });

  it("puts a session the chat made first, untitled or not, in place of the one it replaces", () => {
    const list = [session("a", "A"), session("b", "B"), session("c", "C")];
    expect(putFirst(list, session("new", "")).map((s) => s.id)).toEqual(["new", "a", "b", "c"]);
    expect(putFirst(list, session("b2", "B"), "b").map((s) => s.id)).toEqual(["b2", "a", "c"]);
    expect(putFirst(list, session("c", "C!")).map((s) => s.title)).toEqual(["C!", "A", "B"]);
  });

  it("follows status events and keeps the list when nothing changes", () => {
    const list = [session("a", "A"), session("b", "B")];
    expect(withStatus(list, "b", "running")[1].status).toBe("running");
    expect(withStatus(list, "b", "idle")).toBe(list);
    expect(withStatus(list, 3, "running")).toBe(list);
    expect(ownSessions([session("a", "A"), session("b", "B", { owner: "x@y" }), session("c", "C", { owner: "local" })], "local").map((s) => s.id)).toEqual([
      "a",
      "c",
    ]);
  });

  it.each<[string, SetupStatus, CentralSession | null, string, string]>([
    ["one active of two accounts: singular", setup([account("active", "api_key"), account("error", "subscription")]), null, "0.15.0", "1 asistente · app 0.15.0 · kernel 1.2.3"],
    ["no version from the host", setup([]), null, "", "0 asistentes · kernel 1.2.3"],
    ["managed machine", setup([account("active", "api_key")], "Acme"), null, "0.15.0", "Gestionado por Acme · app 0.15.0 · kernel 1.2.3"],
    ["signed in: first name and role", setup([], "Acme"), user("org_admin"), "", "Ana · Admin · kernel 1.2.3"],
    ["owner role", setup([]), user("super", "Bo"), "", "Bo · dueño · kernel 1.2.3"],
    ["unknown role", setup([]), user("guest", ""), "", " · miembro · kernel 1.2.3"],
  ])("role line: %s", (_name, s, u, app, line) => {
    expect(roleLine(s, u, app)).toBe(line);
  });

  it("fills the gauge against a budget floor of one cent, capped at 100", () => {
    expect(gaugePercent(0.02, 0)).toBe(100);
    expect(gaugePercent(0, 0)).toBe(0);
    expect(gaugePercent(2.5, 5)).toBe(50);
    expect(gaugePercent(9, 5)).toBe(100);
  });

  it("calls a machine subscription-only when every active account is a subscription", () => {
    expect(subscriptionOnly(setup([]))).toBe(false);
    expect(subscriptionOnly(setup([account("active", "subscription"), account("error", "api_key")]))).toBe(true);
    expect(subscriptionOnly(setup([account("active", "subscription"), account("active", "api_key")]))).toBe(false);
  });

  it("hides a floating card only while the chat view shows its session", () => {
    const cards: FloatingApproval[] = [
      { approvalId: "1", sessionId: "a", tool: "Bash", risk: "x", input: null },
      { approvalId: "2", sessionId: "b", tool: "Bash", risk: "y", input: null },
    ];
    const ids = (v: Parameters<typeof visibleApprovals>[1], sel: string | null) => visibleApprovals(cards, v, sel).map((c) => c.approvalId);
    expect(ids("chat", "a")).toEqual(["2"]);
    expect(ids("set", "a")).toEqual(["1", "2"]);
    expect(ids("chat", null)).toEqual(["1", "2"]);
  });

  it("titles the narrow top bar by view", () => {
    expect(narrowTitle("chat", null)).toBe("Chat");
    expect(narrowTitle("chat", session("a", ""))).toBe("Chat");
    expect(narrowTitle("chat", session("a", "Tarea"))).toBe("Tarea");
    expect(narrowTitle("porg", null)).toBe("Panel empresa");
  });
});

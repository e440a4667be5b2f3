import { beforeEach, describe, expect, it } from "vitest";
import type { CentralSession } from "../../central/session";
import { setLang } from "../../i18n";
import { KernelError } from "../../kernel/errors";
import type { Session } from "../../kernel/records";
import {
  SPEND_REFRESH_MS,
  UPDATE_CHECK_MS,
  UPDATE_RECHECK_AFTER_MS,
  WorkspaceController,
  type WorkspaceDeps,
  type WorkspaceKernel,
} from "./controller";
import type { UpdateOffer } from "./update";

// The texts below are the Spanish sources.
beforeEach(() => setLang("es"));

type Handler = (event: unknown) => void;

const UNREACHABLE = new KernelError(0, "kernel_unreachable", "no pude hablar con el kernel — ¿está corriendo?");

/**
 * A kernel that keeps sessions, open approvals and today's spend like the real one: deleting or
 * answering something it does not know is a 404, operations can be told to fail, and the
 * workspace's subscription gets the events of the types it asked for.
 */
class FakeKernel {
  sessions: Session[] = [];
  approvals = new Set<string>();
  todayUsd = 0;
  unclaimed = 0;
  calls: string[] = [];
  subs = new Set<{ types?: readonly string[]; handler: Handler }>();
  failures = new Map<string, unknown[]>();
  private seq = 0;

  /** The next calls of `op` fail with these errors, one each. */
  fail(op: string, ...errors: unknown[]) {
    this.failures.set(op, [...(this.failures.get(op) ?? []), ...errors]);
  }

  private async call<T>(op: string, answer: () => T): Promise<T> {
    this.calls.push(op);
    await Promise.resolve();
    const queued = this.failures.get(op);
    if (queued && queued.length > 0) throw queued.shift();
    return answer();
  }

  emit(type: string, sessionId: string, payload: unknown) {
    const e = { seq: ++this.seq, ts: 0, sessionId, type, payload };
    for (const s of this.subs) if (!s.types || s.types.includes(type)) s.handler(e);
  }

  seed(id: string, title = id, extra: Partial<Session> = {}): Session {
    const s = { id, title, engine: "claude", accountId: "a", cwd: "~", tmuxWindow: "w", status: "idle", createdAt: 0, ...extra } as Session;
    this.sessions.push(s);
    return s;
  }

  ask(approvalId: string, sessionId: string) {
    this.approvals.add(approvalId);
    this.emit("approval.asked", sessionId, { approvalId, tool: "Bash", risk: "rm -rf build", input: { command: "rm -rf build" } });
  }

  count(op: string): number {
    return this.calls.filter((c) => c === op).length;
  }

  client: WorkspaceKernel = {
    sessions: () => this.call("sessions", () => [...this.sessions]),
    usage: () => this.call("usage", () => ({ todayUsd: this.todayUsd }) as never),
    claimSessions: () =>
      this.call("claimSessions", () => {
        const claimed = this.unclaimed;
        this.unclaimed = 0;
        return { claimed };
      }),
    events: (filter, handler) => {
      this.calls.push("events");
      const sub = { types: filter.types, handler: handler as Handler };
      this.subs.add(sub);
      return () => this.subs.delete(sub);
    },
    resolveApproval: (id, decision) =>
      this.call("resolveApproval", () => {
        if (!this.approvals.delete(id)) throw new KernelError(404, "approval_not_found", "no existe esa aprobación");
        this.emit("approval.resolved", "s1", { approvalId: id, decision, decidedBy: "app" });
        return {};
      }),
    deleteSession: (id, options) =>
      this.call("deleteSession", () => {
        if (!options?.purge) throw new Error("the workspace always purges");
        const before = this.sessions.length;
        this.sessions = this.sessions.filter((s) => s.id !== id);
        if (this.sessions.length === before) throw new KernelError(404, "session_not_found", "no existe esa sesión");
        return {};
      }),
  };
}

/** Intervals driven by hand: `advance` runs each one as often as its period fits. */
class FakeClock {
  time = 1_000_000;
  private timers = new Set<{ run: () => void; ms: number; next: number }>();

  now = () => this.time;

  every = (run: () => void, ms: number) => {
    const timer = { run, ms, next: this.time + ms };
    this.timers.add(timer);
    return () => this.timers.delete(timer);
  };

  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.timers].filter((t) => t.next <= end).sort((a, b) => a.next - b.next)[0];
      if (!due) break;
      this.time = due.next;
      due.next += due.ms;
      due.run();
    }
    this.time = end;
  }

  get pending(): number {
    return this.timers.size;
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function rig(overrides: Partial<WorkspaceDeps> = {}) {
  const kernel = new FakeKernel();
  const clock = new FakeClock();
  const toasts: [string, string | undefined][] = [];
  const updateChecks: number[] = [];
  let offer: UpdateOffer | null = null;
  const user: { value: CentralSession | null } = { value: null };
  const windows: string[] = [];
  const ws = new WorkspaceController({
    client: kernel.client,
    budget: 5,
    checkSession: async () => user.value,
    checkUpdate: async () => {
      updateChecks.push(clock.time);
      return offer;
    },
    appVersion: async () => "0.15.0",
    openChatWindow: async (id, title) => {
      windows.push(`${id}:${title}`);
    },
    toast: (m, k) => toasts.push([m, k]),
    now: clock.now,
    every: clock.every,
    ...overrides,
  });
  return {
    ws,
    kernel,
    clock,
    toasts,
    updateChecks,
    windows,
    user,
    offer: (o: UpdateOffer | null) => (offer = o),
    snap: () => ws.getSnapshot(),
  };
}

const ana: CentralSession = { token: "t", role: "member", name: "Ana", email: "ana@example.com", orgId: null, url: "http://central" };

describe("starting", () => {
  it("lists titled sessions, reads spend and version, and reloads after claiming for the signed-in user", async () => {
    const r = rig();
    r.kernel.seed("s1", "arreglar tests");
    r.kernel.seed("s0", "");
    r.kernel.unclaimed = 2;
    r.user.value = ana;
    r.kernel.todayUsd = 1.25;
    r.ws.start();
    await settle();
    const snap = r.snap();
    expect(snap.sessions.map((s) => s.id)).toEqual(["s1"]);
    expect([snap.spend, snap.budget, snap.version, snap.user?.email]).toEqual([1.25, 5, "0.15.0", "ana@example.com"]);
    expect(r.kernel.count("sessions")).toBe(2);
  });

  it("carries on when the kernel or the central service cannot be reached", async () => {
    const r = rig({ checkSession: () => Promise.reject(new Error("offline")) });
    r.kernel.fail("sessions", UNREACHABLE);
    r.kernel.fail("usage", UNREACHABLE);
    r.kernel.fail("claimSessions", UNREACHABLE);
    r.ws.start();
    await settle();
    expect(r.snap()).toMatchObject({ sessions: [], spend: 0, user: null });
    expect(r.toasts).toEqual([]);
  });
});

describe("polling", () => {
  it("reads today's spend every 20 s, keeping the last figure when a read fails", async () => {
    const r = rig();
    r.ws.start();
    await settle();
    r.kernel.todayUsd = 0.5;
    r.clock.advance(SPEND_REFRESH_MS);
    await settle();
    expect(r.snap().spend).toBe(0.5);
    r.kernel.todayUsd = 0.75;
    r.kernel.fail("usage", UNREACHABLE);
    r.clock.advance(SPEND_REFRESH_MS);
    await settle();
    expect(r.snap().spend).toBe(0.5);
    r.clock.advance(SPEND_REFRESH_MS);
    await settle();
    expect(r.snap().spend).toBe(0.75);
    expect(r.kernel.count("usage")).toBe(4);
  });

  it("checks for updates at once, every 6 hours, and on return only after half an hour", async () => {
    const r = rig();
    const start = r.clock.time;
    r.ws.start();
    r.ws.returned();
    r.clock.advance(UPDATE_RECHECK_AFTER_MS + 1);
    r.ws.returned();
    r.clock.advance(UPDATE_CHECK_MS);
    expect(r.updateChecks).toEqual([start, start + UPDATE_RECHECK_AFTER_MS + 1, start + UPDATE_CHECK_MS]);
  });

  it("offers an update once found, and says why applying it failed", async () => {
    const r = rig();
    let attempts = 0;
    r.offer({ version: "0.16.0", apply: () => Promise.reject(new Error(`sin espacio ${++attempts}`)) });
    r.ws.start();
    await settle();
    expect(r.snap().update?.version).toBe("0.16.0");
    const applying = r.ws.applyUpdate();
    expect(r.snap().applying).toBe(true);
    void r.ws.applyUpdate(); // a second click while one runs does nothing
    await applying;
    expect(attempts).toBe(1);
    expect(r.snap().applying).toBe(false);
    expect(r.toasts).toEqual([["No se pudo actualizar: sin espacio 1", "err"]]);
  });

  it("stops every timer and the subscription when stopped, and ignores answers that arrive later", async () => {
    const r = rig();
    r.kernel.seed("s1");
    const stop = r.ws.start();
    expect([r.clock.pending, r.kernel.subs.size]).toEqual([2, 1]);
    stop();
    await settle();
    expect([r.clock.pending, r.kernel.subs.size]).toEqual([0, 0]);
    expect(r.snap()).toMatchObject({ sessions: [], version: "" });
  });
});

describe("kernel events", () => {
  it("keeps the list, the spend and the floating cards up to date", async () => {
    const r = rig();
    r.kernel.seed("s1");
    r.ws.start();
    await settle();
    expect(r.kernel.subs.size).toBe(1);

    r.kernel.emit("session.status", "s1", { status: "running" });
    expect(r.snap().sessions[0].status).toBe("running");

    r.kernel.seed("s2");
    r.kernel.emit("session.created", "s2", {});
    await settle();
    expect(r.snap().sessions.map((s) => s.id)).toEqual(["s1", "s2"]);

    r.kernel.todayUsd = 3;
    r.kernel.emit("turn.completed", "s1", { costUsd: 3 });
    await settle();
    expect(r.snap().spend).toBe(3);

    r.kernel.ask("ap1", "s2");
    r.kernel.emit("approval.asked", "s2", { tool: "Bash" }); // no id: nothing to answer
    expect(r.snap().approvals).toEqual([{ approvalId: "ap1", sessionId: "s2", tool: "Bash", risk: "rm -rf build", input: { command: "rm -rf build" } }]);
    r.kernel.emit("approval.resolved", "s2", { approvalId: "ap1", decision: "deny", decidedBy: "cli" });
    expect(r.snap().approvals).toEqual([]);
  });

  it("takes malformed events without throwing or changing anything", async () => {
    const r = rig();
    r.kernel.seed("s1");
    r.ws.start();
    await settle();
    const before = r.snap();
    for (const payload of [null, "x", 3, [], { status: 7 }]) {
      for (const type of ["session.status", "approval.asked", "approval.resolved"]) r.kernel.emit(type, "s1", payload);
    }
    expect(r.snap()).toBe(before);
  });

  it("refreshes the selected session's record when the list comes back", async () => {
    const r = rig();
    const s1 = r.kernel.seed("s1", "viejo");
    r.ws.start();
    await settle();
    r.ws.select(s1);
    r.kernel.sessions[0] = { ...s1, title: "nuevo" };
    r.kernel.emit("session.closed", "s9", {});
    await settle();
    expect(r.snap().selected?.title).toBe("nuevo");
  });
});

describe("actions", () => {
  it("answers a floating approval once and drops its card; a stale one says it expired and stays", async () => {
    const r = rig();
    r.ws.start();
    await settle();
    r.kernel.ask("ap1", "s1");
    const card = r.snap().approvals[0];
    const first = r.ws.decide(card, "allow");
    const second = r.ws.decide(card, "allow");
    expect(r.snap().deciding.has("ap1")).toBe(true);
    await Promise.all([first, second]);
    expect(r.kernel.count("resolveApproval")).toBe(1);
    expect(r.snap().approvals).toEqual([]);
    expect(r.snap().deciding.size).toBe(0);

    // The card of a question the kernel already forgot (answered in the terminal while offline).
    r.kernel.ask("ap2", "s1");
    r.kernel.approvals.delete("ap2");
    await r.ws.decide(r.snap().approvals[0], "deny");
    expect(r.toasts).toEqual([["Esa aprobación ya expiró", "err"]]);
    expect(r.snap().approvals.map((c) => c.approvalId)).toEqual(["ap2"]);

    r.kernel.fail("resolveApproval", UNREACHABLE);
    await r.ws.decide(r.snap().approvals[0], "deny");
    expect(r.toasts[1]).toEqual([UNREACHABLE.message, "err"]);
  });

  it("deletes a chat with its history, leaving the chat view when it showed it; a refusal keeps it and says why", async () => {
    const r = rig();
    const s1 = r.kernel.seed("s1");
    const s2 = r.kernel.seed("s2");
    r.ws.start();
    await settle();
    r.ws.select(s1);
    await r.ws.deleteSession(s1);
    expect(r.snap().sessions.map((s) => s.id)).toEqual(["s2"]);
    expect(r.snap().selected).toBeNull();

    r.ws.select(s2);
    r.kernel.fail("deleteSession", new KernelError(500, "error", "la base de datos está ocupada"));
    await r.ws.deleteSession(s2);
    expect(r.snap().sessions.map((s) => s.id)).toEqual(["s2"]);
    expect(r.snap().selected?.id).toBe("s2");
    expect(r.toasts).toEqual([["la base de datos está ocupada", "err"]]);
  });

  it("puts a session the chat made first and shows it, replacing the one it took over from", async () => {
    const r = rig();
    r.kernel.seed("s1");
    r.kernel.seed("s2");
    r.ws.start();
    await settle();
    const fresh = { ...r.kernel.sessions[0], id: "s3", title: "" };
    r.ws.sessionCreated(fresh);
    expect(r.snap().sessions.map((s) => s.id)).toEqual(["s3", "s1", "s2"]);
    const next = { ...fresh, id: "s4" };
    r.ws.sessionReplaced("s1", next);
    expect(r.snap().sessions.map((s) => s.id)).toEqual(["s4", "s3", "s2"]);
    expect(r.snap().selected?.id).toBe("s4");
  });

  it("pops a chat out under its title, and says why a window could not open", async () => {
    const r = rig({ openChatWindow: () => Promise.reject("ventana denegada") });
    r.ws.popOut(r.kernel.seed("s1", "informe"));
    await settle();
    expect(r.toasts).toEqual([["ventana denegada", "err"]]);
    const ok = rig();
    ok.ws.popOut(ok.kernel.seed("s1", ""));
    expect(ok.windows).toEqual(["s1:Kelo Code"]);
  });
});

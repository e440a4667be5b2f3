import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { KernelError } from "../kernel/errors";
import type { AttachmentRef, Session } from "../kernel/records";
import { ChatController, type ChatKernel } from "./controller";
import { browserClock } from "./pacing";

// The texts below are the Spanish sources.
beforeEach(() => setLang("es"));

type Handler = (event: unknown) => void;
type Call = { op: string; args: unknown[] };

/**
 * A kernel that keeps sessions and an event log like the real one: subscriptions with `since`
 * get the history first, operations can be told to fail, and every call is recorded.
 */
class FakeKernel {
  calls: Call[] = [];
  log: { seq: number; sessionId: string; type: string; payload: unknown; turnId?: string }[] = [];
  subs = new Set<{ session?: string; handler: Handler }>();
  sessions = new Map<string, Session>();
  failures = new Map<string, unknown[]>();
  models: unknown[] = [];
  /** A turn's start reaches the stream only after its answer (the two travel apart). */
  startsLate = false;
  private n = 0;

  /** The next calls of `op` fail with these errors, one each. */
  fail(op: string, ...errors: unknown[]) {
    this.failures.set(op, [...(this.failures.get(op) ?? []), ...errors]);
  }

  private async call<T>(op: string, args: unknown[], answer: () => T): Promise<T> {
    this.calls.push({ op, args });
    await Promise.resolve();
    const queued = this.failures.get(op);
    if (queued && queued.length > 0) throw queued.shift();
    return answer();
  }

  emit(sessionId: string, type: string, payload: unknown, turnId?: string) {
    const e = { seq: this.log.length + 1, ts: 0, sessionId, type, payload, turnId };
    this.log.push(e);
    for (const s of this.subs) if (!s.session || s.session === sessionId) s.handler(e);
  }

  seed(session: Partial<Session> & { id: string }): Session {
    const s = { engine: "claude", accountId: "a", cwd: "~", tmuxWindow: "w", title: "", status: "idle", createdAt: 0, ...session } as Session;
    this.sessions.set(s.id, s);
    return s;
  }

  ops(): string[] {
    return this.calls.map((c) => c.op);
  }

  client: ChatKernel = {
    events: (filter, handler, options) => {
      this.calls.push({ op: "events", args: [filter] });
      const sub = { session: filter.session, handler: handler as Handler };
      // A history that cannot be loaded ends a subscription that asked to hear of it, later.
      const failure = filter.since !== undefined ? this.failures.get("history")?.shift() : undefined;
      if (failure !== undefined && options?.onHistoryError) {
        const report = options.onHistoryError;
        setTimeout(() => report(failure), 0);
        return () => {};
      }
      if (filter.since !== undefined && failure === undefined) for (const e of this.log) if (!sub.session || e.sessionId === sub.session) sub.handler(e);
      this.subs.add(sub);
      return () => this.subs.delete(sub);
    },
    session: (id) => this.call("session", [id], () => {
      const s = this.sessions.get(id);
      if (!s) throw new KernelError(404, "session_not_found", "no such session");
      return s;
    }),
    createSession: (fields) =>
      this.call("createSession", [fields], () => {
        const s = this.seed({ id: `s${++this.n}`, title: fields.title, model: fields.model, effort: fields.effort });
        // The kernel announces a session the moment it exists, before any stream could be open.
        this.emit(s.id, "session.status", { status: "idle" });
        return s;
      }),
    startTurn: (id, text, attachments) =>
      this.call("startTurn", [id, text, attachments], () => {
        const s = this.sessions.get(id);
        if (!s) throw new KernelError(404, "session_not_found", "no such session");
        if (s.live === false) throw new KernelError(409, "session_not_live", "not live");
        const turnId = `t${id}-${this.calls.filter((c) => c.op === "startTurn").length}`;
        const start = () => this.emit(id, "turn.started", { input: { text, attachments } }, turnId);
        if (this.startsLate) setTimeout(start, 0);
        else start();
        return { turnId, status: "running" as const };
      }),
    steer: (id, text, attachments) => this.call("steer", [id, text, attachments], () => ({ ok: true })),
    interrupt: (id) => this.call("interrupt", [id], () => ({ ok: true })),
    resolveApproval: (id, decision) => this.call("resolveApproval", [id, decision], () => ({ ok: true })),
    exportSession: (id) => this.call("exportSession", [id], () => ({ session: this.sessions.get(id) }) as never),
    models: () => this.call("models", [], () => ({ models: this.models as never })),
    uploadAttachment: (file) =>
      this.call("uploadAttachment", [file], () => ({ path: `/up/${file.name || "archivo"}`, name: file.name || "archivo", size: file.size }) as AttachmentRef),
    importAttachment: (path) => this.call("importAttachment", [path], () => ({ path, name: path.split("/").pop()! }) as AttachmentRef),
  };
}

interface Rig {
  kernel: FakeKernel;
  chat: ChatController;
  toasts: [string, string | undefined][];
  saved: [string, string][];
  created: Session[];
  replaced: [string, string][];
  turnsDone: number;
}

const SETUP = { policy: { exists: true, preset: "normal" as const, workspaces: ["/home/u/proj"] }, accounts: [] };

function rig(kernel = new FakeKernel()): Rig {
  const r: Rig = { kernel, toasts: [], saved: [], created: [], replaced: [], turnsDone: 0 } as unknown as Rig;
  r.chat = new ChatController({
    client: kernel.client,
    setup: SETUP,
    toast: (m, k) => r.toasts.push([m, k]),
    // Frames run when the test says so (settle), as a browser would on its own clock.
    clock: { ...browserClock, frame: () => () => {} },
    save: (name, text) => r.saved.push([name, text]),
  });
  r.chat.setHooks({
    onSessionCreated: (s) => r.created.push(s),
    onSessionReplaced: (old, s) => r.replaced.push([old, s.id]),
    onTurnDone: () => r.turnsDone++,
  });
  return r;
}

const items = (r: Rig) => {
  r.chat.settle();
  return r.chat.getSnapshot().timeline.items.map(({ id: _id, ...rest }) => rest);
};

describe("sending", () => {
  it("makes a session for the first message, follows it from its first event, and starts the turn", async () => {
    const r = rig();
    const long = "a".repeat(70);
    expect(await r.chat.send(`  ${long}  `)).toBe(true);
    const create = r.kernel.calls.find((c) => c.op === "createSession")!;
    expect(create.args[0]).toEqual({ routeText: long, cwd: "/home/u/proj", title: "a".repeat(60) });
    expect(r.kernel.calls.find((c) => c.op === "events")!.args[0]).toEqual({ session: "s1", since: 0 });
    expect(r.kernel.ops()).toEqual(["createSession", "events", "startTurn"]);
    expect(r.created.map((s) => s.id)).toEqual(["s1"]);
    expect(items(r)).toEqual([
      { kind: "user", text: long, turnId: "ts1-1" },
      { kind: "notice", notice: "new_thread" },
    ]);
    expect(r.chat.getSnapshot().timeline.running).toBe(true);
  });

  it("sends nothing for blank text, and waits for uploads to finish", async () => {
    const r = rig();
    expect(r.chat.send("   ")).toBeNull();
    const upload = r.chat.addFiles([new File(["x"], "a.txt")]);
    expect(r.chat.send("with file")).toBeNull();
    expect(r.toasts).toEqual([["Espera un segundo — aún estoy subiendo un adjunto", undefined]]);
    await upload;
    expect(r.kernel.ops()).toEqual(["uploadAttachment"]);
  });

  it("sends ready attachments reduced to their reference, skips failed ones, and names text-less sends", async () => {
    const r = rig();
    r.kernel.fail("importAttachment", new KernelError(400, "error", "no such file"));
    await r.chat.importPaths(["/home/u/missing.pdf"]);
    await r.chat.addFiles([new File(["hello"], "notes.md"), new File(["png"], "")]);
    expect(r.chat.getSnapshot().attachments.map((a) => [a.name, a.error])).toEqual([
      ["missing.pdf", "no such file"],
      ["notes.md", undefined],
      ["archivo", undefined],
    ]);
    await r.chat.send("");
    const start = r.kernel.calls.find((c) => c.op === "startTurn")!;
    expect(start.args[1]).toBe("Trabaja con estos archivos.");
    expect(start.args[2]).toEqual([
      { path: "/up/notes.md", name: "notes.md", size: 5 },
      { path: "/up/archivo", name: "archivo", size: 3 },
    ]);
    expect(r.chat.getSnapshot().attachments).toEqual([]);
    expect(items(r)[0]).toEqual({ kind: "user", text: "Trabaja con estos archivos.", attachments: ["notes.md", "archivo"], turnId: "ts1-1" });
  });

  it("retries a turn refused as not live exactly once, on a new session with the old title", async () => {
    const r = rig();
    const dead = r.kernel.seed({ id: "old", title: "Refactor", live: false });
    await r.chat.attach(dead);
    expect(await r.chat.send("continue")).toBe(true);
    expect(r.kernel.ops().filter((o) => o !== "events")).toEqual(["session", "startTurn", "createSession", "startTurn"]);
    expect((r.kernel.calls.find((c) => c.op === "createSession")!.args[0] as { title: string }).title).toBe("Refactor");
    expect(r.replaced).toEqual([["old", "s1"]]);

    // Refused again: no third attempt, an error bubble, and not running.
    r.kernel.sessions.get("s1")!.live = false;
    r.chat.settle();
    (r.chat as unknown as { snap: { timeline: { running: boolean } } }).snap.timeline.running = false;
    r.kernel.fail("startTurn", new KernelError(409, "session_not_live", "not live"), new KernelError(409, "session_not_live", "still not live"));
    expect(await r.chat.send("again")).toBe(false);
    expect(r.kernel.ops().filter((o) => o === "startTurn")).toHaveLength(4);
    expect(items(r).at(-1)).toEqual({ kind: "assistant", text: "still not live", streaming: false, error: "request_failed" });
    expect(r.chat.getSnapshot().timeline.running).toBe(false);
  });

  it("reports other failures as an error bubble and keeps the message pending", async () => {
    const r = rig();
    r.kernel.fail("createSession", new KernelError(0, "kernel_unreachable", "no pude hablar con el kernel — ¿está corriendo?"));
    expect(await r.chat.send("hi")).toBe(false);
    expect(items(r)).toEqual([
      { kind: "user", text: "hi", pending: true },
      { kind: "assistant", text: "no pude hablar con el kernel — ¿está corriendo?", streaming: false, error: "request_failed" },
    ]);
    expect(r.chat.getSnapshot().timeline.running).toBe(false);
  });

  it("starts a new session when the model or effort changed since the session was made", async () => {
    const r = rig();
    r.kernel.models = [{ id: "opus", label: "Opus", engine: "claude", tier: "max", aliases: [], efforts: ["high"] }];
    await r.chat.loadModels();
    const s = r.kernel.seed({ id: "keep", title: "Same title" });
    await r.chat.attach(s);
    r.chat.chooseModel("opus");
    r.chat.chooseEffort("high");
    await r.chat.send("next");
    expect(r.kernel.calls.find((c) => c.op === "createSession")!.args[0]).toMatchObject({ title: "Same title", model: "opus", effort: "high" });
    expect(r.replaced).toEqual([["keep", "s1"]]);
    expect(r.chat.getSnapshot().routeKey).toBe("opus|high");
  });
});

describe("confirming the bubble", () => {
  it("pairs it with its turn by the id the start answered, so a steer of the same text sent meanwhile keeps its own", async () => {
    const r = rig();
    r.kernel.startsLate = true;
    await r.chat.send("x");
    // The turn's start is still on its way; the same text again is handed to the running turn.
    await r.chat.send("x");
    expect(r.kernel.ops().slice(-1)).toEqual(["steer"]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    r.kernel.emit("s1", "turn.steered", { text: "x" }, "ts1-1");
    expect(items(r).filter((i) => i.kind === "user")).toEqual([
      { kind: "user", text: "x", turnId: "ts1-1" },
      { kind: "user", text: "x", steered: true },
    ]);
  });
});

describe("steering", () => {
  it("hands text to the running turn, and after a refusal the next message starts a turn", async () => {
    const r = rig();
    await r.chat.send("first");
    r.chat.settle();
    expect(r.chat.getSnapshot().timeline.running).toBe(true);

    await r.chat.send("also");
    expect(r.kernel.calls.at(-1)).toEqual({ op: "steer", args: ["s1", "also", []] });

    r.kernel.fail("steer", new KernelError(409, "no_running_turn", "no turn is running"));
    expect(await r.chat.send("late")).toBe(false);
    expect(items(r).at(-1)).toEqual({ kind: "assistant", text: "no turn is running", streaming: false, error: "request_failed" });
    expect(r.chat.getSnapshot().timeline.running).toBe(false);

    await r.chat.send("fresh");
    expect(r.kernel.calls.at(-1)!.op).toBe("startTurn");
  });

  it("stays running when the steer never reached the kernel", async () => {
    const r = rig();
    await r.chat.send("first");
    r.kernel.fail("steer", new KernelError(0, "kernel_unreachable", "down"));
    await r.chat.send("also");
    expect(r.chat.getSnapshot().timeline.running).toBe(true);
  });
});

describe("attaching", () => {
  it("replays the history, then pins the restart notice after it, once", async () => {
    const r = rig();
    const s = r.kernel.seed({ id: "x", live: false });
    r.kernel.emit("x", "turn.started", { input: { text: "old question" } });
    r.kernel.emit("x", "message.delta", { text: "old answer" });
    r.kernel.emit("x", "turn.completed", { tokens: { in: 3, out: 4 }, durationMs: 1 });
    await r.chat.attach(s);
    // History still arriving after the check lands before the notice.
    r.kernel.emit("x", "turn.started", { input: { text: "older tail" } });
    r.chat.settle();
    const snap = r.chat.getSnapshot();
    expect(snap.timeline.items.map((i) => (i.kind === "notice" ? "notice" : (i as { text: string }).text))).toEqual([
      "old question",
      "old answer",
      "older tail",
    ]);
    expect(snap.timeline.pinned).toBe("engine_restarted");
    expect(snap.timeline.counters).toEqual({ tokensIn: 3, tokensOut: 4, costUsd: 0 });
    expect(r.turnsDone).toBe(1);
  });

  it("shows a history that failed to load, and replays it all on retry", async () => {
    const r = rig();
    const s = r.kernel.seed({ id: "x" });
    r.kernel.emit("x", "turn.started", { input: { text: "pregunta" } });
    r.kernel.fail("history", new KernelError(503, "error", "el disco no responde"));
    await r.chat.attach(s);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(r.chat.getSnapshot().historyError).toBe("el disco no responde");
    expect(items(r)).toEqual([]);
    // The failed subscription is over: what happens meanwhile comes with the retried history.
    r.kernel.emit("x", "message.delta", { text: "respuesta" });
    expect(items(r)).toEqual([]);
    r.chat.retryHistory();
    expect(r.chat.getSnapshot().historyError).toBeNull();
    expect(items(r)).toEqual([
      { kind: "user", text: "pregunta" },
      { kind: "assistant", text: "respuesta", streaming: true },
    ]);
    expect(r.kernel.calls.filter((c) => c.op === "events").map((c) => c.args[0])).toEqual([
      { session: "x", since: 0 },
      { session: "x", since: 0 },
    ]);
  });

  it("forgets a history failure of a session it no longer shows", async () => {
    const r = rig();
    r.kernel.fail("history", new KernelError(0, "kernel_unreachable", "caído"));
    void r.chat.attach(r.kernel.seed({ id: "a" }));
    await r.chat.attach(r.kernel.seed({ id: "b" }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(r.chat.getSnapshot().historyError).toBeNull();
    r.chat.retryHistory();
    expect(r.kernel.calls.filter((c) => c.op === "events")).toHaveLength(2);
  });

  it("ignores an older attachment that resolves after a newer one", async () => {
    const r = rig();
    const a = r.kernel.seed({ id: "a" });
    const b = r.kernel.seed({ id: "b", model: "m", effort: "low" });
    r.kernel.emit("a", "turn.started", { input: { text: "from a" } });
    const first = r.chat.attach(a);
    const second = r.chat.attach(b);
    await Promise.all([first, second]);
    // The first one's replay was asked for at once and dropped with it; only the second is followed.
    expect(r.kernel.calls.filter((c) => c.op === "events").map((c) => c.args[0])).toEqual([
      { session: "a", since: 0 },
      { session: "b", since: 0 },
    ]);
    expect([...r.kernel.subs].map((sub) => sub.session)).toEqual(["b"]);
    r.kernel.emit("a", "turn.started", { input: { text: "late from a" } });
    expect(items(r)).toEqual([]);
    expect(r.chat.getSnapshot().choice).toEqual({ model: "m", effort: "low" });
    // The session the chat itself reported changes nothing when it comes back as the input.
    await r.chat.attach({ ...b, title: "renamed" });
    expect(r.kernel.calls.filter((c) => c.op === "session")).toHaveLength(2);
    expect(r.chat.getSnapshot().session?.title).toBe("renamed");
  });

  it("falls back to Auto with a toast when the session's model left the catalogue", async () => {
    const r = rig();
    r.kernel.models = [{ id: "sonnet", label: "Sonnet", engine: "claude", tier: "balanced", aliases: [] }];
    await r.chat.loadModels();
    await r.chat.attach(r.kernel.seed({ id: "x", model: "retired" }));
    expect(r.chat.getSnapshot().choice).toEqual({ model: "auto", effort: "auto" });
    expect(r.toasts).toEqual([["El modelo elegido ya no está disponible — pasé a Auto", undefined]]);
    await r.chat.send("hi");
    expect(r.kernel.ops()).toContain("createSession");
  });

  it("shows the limit toast for a limit failure, replayed or live", async () => {
    const r = rig();
    const s = r.kernel.seed({ id: "x" });
    r.kernel.emit("x", "turn.failed", { error: "Rate LIMIT" }, "t1");
    await r.chat.attach(s);
    r.chat.settle();
    expect(r.toasts).toEqual([["Esa cuenta llegó a su límite — tu siguiente mensaje seguirá con otra cuenta", "err"]]);
  });
});

describe("approvals and export", () => {
  it("disables a decision in flight, and words a refusal apart from other failures", async () => {
    const r = rig();
    const pending = r.chat.decide("a1", "allow");
    expect(r.chat.getSnapshot().deciding.has("a1")).toBe(true);
    await r.chat.decide("a1", "deny"); // ignored while the first is in flight
    await pending;
    expect(r.kernel.calls.filter((c) => c.op === "resolveApproval")).toEqual([{ op: "resolveApproval", args: ["a1", "allow"] }]);
    expect(r.chat.getSnapshot().deciding.size).toBe(0);

    r.kernel.fail("resolveApproval", new KernelError(404, "approval_not_found", "gone"), new KernelError(0, "kernel_timeout", "too slow"));
    await r.chat.decide("a2", "deny");
    await r.chat.decide("a3", "allow_always");
    expect(r.toasts).toEqual([
      ["Esa aprobación ya expiró", "err"],
      ["too slow", "err"],
    ]);
  });

  it("saves the export as indented JSON under the session's file name, or says why not", async () => {
    const r = rig();
    await r.chat.attach(r.kernel.seed({ id: "abcdefghijk" }));
    await r.chat.exportSession();
    expect(r.saved).toHaveLength(1);
    expect(r.saved[0][0]).toMatch(/^kelo-sesion-abcdefgh-\d{4}-\d\d-\d\d\.json$/);
    expect(r.saved[0][1]).toBe(JSON.stringify({ session: r.kernel.sessions.get("abcdefghijk") }, null, 2));
    r.kernel.fail("exportSession", new KernelError(500, "error", "disk full"));
    await r.chat.exportSession();
    expect(r.toasts).toEqual([["disk full", "err"]]);
  });
});

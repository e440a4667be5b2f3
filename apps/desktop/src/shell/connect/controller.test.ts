import { describe, expect, it, vi } from "vitest";
import { KernelError } from "../../kernel/errors";
import type { ConnectJob, InstallJob } from "../../kernel/records";
import { CONNECT_POLL_MS, ConnectController, DONE_CLOSE_MS, INSTALL_POLL_MS, installStartMessage, type Clock, type ConnectClient } from "./controller";

/** A clock whose timers run only when the test advances it. */
function manualClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const clock: Clock = {
    setTimeout(fn, ms) {
      const id = ++seq;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(h) {
      timers.delete(h as number);
    },
  };
  return {
    clock,
    pending: () => timers.size,
    async advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].sort((a, b) => a[1].at - b[1].at).find(([, t]) => t.at <= end);
        if (!next) break;
        timers.delete(next[0]);
        now = next[1].at;
        next[1].fn();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

/** Answers in the order given; a function answer is called, an Error is thrown. */
function queue<T>(answers: (T | Error)[]) {
  return vi.fn(async () => {
    const a = answers.length > 1 ? answers.shift()! : answers[0];
    if (a instanceof Error) throw a;
    return a;
  });
}

function setup(client: Partial<ConnectClient>, engine = "claude") {
  const time = manualClock();
  const onConnected = vi.fn();
  const onClose = vi.fn();
  const full: ConnectClient = {
    setupStatus: vi.fn(async () => ({ deps: { [engine]: { ok: true } } }) as never),
    installDep: vi.fn(),
    installStatus: vi.fn(),
    connect: vi.fn(),
    connectStatus: vi.fn(),
    connectCode: vi.fn(async () => ({})),
    connectCancel: vi.fn(async () => undefined),
    ...client,
  };
  const ctl = new ConnectController({ client: full, engine, onConnected, onClose, clock: time.clock });
  return { ctl, time, client: full, onConnected, onClose };
}

const job = (phase: ConnectJob["phase"], extra: Partial<ConnectJob> = {}): ConnectJob => ({ id: "j1", phase, label: "personal", ...extra });
const inst = (phase: InstallJob["phase"], extra: Partial<InstallJob> = {}): InstallJob => ({ id: "i1", phase, ...extra });

describe("checking the engine's client", () => {
  it.each([
    ["present", { deps: { claude: { ok: true } } }, "no"],
    ["not ok", { deps: { claude: { ok: false } } }, "yes"],
    ["absent from deps", { deps: {} }, "yes"],
    ["unreadable status", new KernelError(0, "kernel_unreachable", "x"), "no"],
  ])("%s → missing %s", async (_name, answer, missing) => {
    const { ctl } = setup({ setupStatus: queue([answer as never]) });
    await ctl.open();
    expect(ctl.getSnapshot().missing).toBe(missing);
  });
});

describe("install jobs", () => {
  it("polls every 900 ms, one poll at a time, through the phases to done", async () => {
    const installStatus = queue([inst("installing"), new Error("blip"), inst("verifying"), inst("done")]);
    const { ctl, time, client } = setup({
      setupStatus: queue([{ deps: {} } as never]),
      installDep: queue([inst("downloading")]),
      installStatus,
    });
    await ctl.open();
    await ctl.install("older");
    expect(client.installDep).toHaveBeenCalledWith("claude");
    expect(ctl.getSnapshot().install?.phase).toBe("downloading");

    await time.advance(INSTALL_POLL_MS - 1);
    expect(installStatus).toHaveBeenCalledTimes(0);
    await time.advance(1);
    expect(ctl.getSnapshot().install?.phase).toBe("installing");
    // The failed poll leaves the phase and the pace as they were.
    await time.advance(INSTALL_POLL_MS);
    expect(installStatus).toHaveBeenCalledTimes(2);
    expect(ctl.getSnapshot().install?.phase).toBe("installing");
    await time.advance(2 * INSTALL_POLL_MS);
    expect(ctl.getSnapshot()).toMatchObject({ missing: "no", install: { phase: "done" } });
    await time.advance(10 * INSTALL_POLL_MS);
    expect(installStatus).toHaveBeenCalledTimes(4);
    expect(time.pending()).toBe(0);
  });

  it("never starts a second poll while the first is unanswered", async () => {
    let release!: (j: InstallJob) => void;
    const installStatus = vi.fn(() => new Promise<InstallJob>((r) => (release = r)));
    const { ctl, time } = setup({ installDep: queue([inst("downloading")]), installStatus });
    await ctl.install("older");
    await time.advance(INSTALL_POLL_MS * 5);
    expect(installStatus).toHaveBeenCalledTimes(1);
    release(inst("installing"));
    await flush();
    await time.advance(INSTALL_POLL_MS);
    expect(installStatus).toHaveBeenCalledTimes(2);
  });

  it("shows a failed job's error and retries with a new job", async () => {
    const { ctl, time } = setup({
      installDep: queue([inst("downloading"), inst("downloading", { id: "i2" })]),
      installStatus: queue([inst("failed", { error: "npm exploded" })]),
    });
    await ctl.install("older");
    await time.advance(INSTALL_POLL_MS);
    expect(ctl.getSnapshot().install).toMatchObject({ phase: "failed", error: "npm exploded" });
    await ctl.install("older");
    expect(ctl.getSnapshot().install).toMatchObject({ id: "i2", phase: "downloading" });
  });

  it.each([
    ["HTTP 404", "older"],
    ["Route Not Found", "older"],
    ["no space left", "no space left"],
  ])("a start failing with %j shows %j", (message, shown) => {
    expect(installStartMessage(message, "older")).toBe(shown);
  });
});

describe("connect jobs", () => {
  it("polls every 800 ms; done reports connected once, 1200 ms later, then closes", async () => {
    const connectStatus = queue([job("waiting_login", { url: "http://127.0.0.1:1/x" }), job("verifying"), job("done"), job("done")]);
    const { ctl, time, client, onConnected, onClose } = setup({ connect: queue([job("starting")]), connectStatus });
    await ctl.connect({ engine: "claude", label: "personal", kind: "subscription" });
    expect(client.connect).toHaveBeenCalledWith({ engine: "claude", label: "personal", kind: "subscription" });
    await time.advance(CONNECT_POLL_MS);
    expect(ctl.getSnapshot().job?.url).toBe("http://127.0.0.1:1/x");
    await time.advance(2 * CONNECT_POLL_MS);
    expect(ctl.getSnapshot().job?.phase).toBe("done");
    expect(connectStatus).toHaveBeenCalledTimes(3);
    await time.advance(DONE_CLOSE_MS - 1);
    expect(onConnected).not.toHaveBeenCalled();
    await time.advance(1);
    expect(onConnected).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onConnected.mock.invocationCallOrder[0]).toBeLessThan(onClose.mock.invocationCallOrder[0]);
    ctl.close();
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it("reports connected when closed by hand after done, before the 1200 ms are up", async () => {
    const { ctl, onConnected, onClose } = setup({ connect: queue([job("done")]) });
    await ctl.connect({ engine: "codex", label: "x", kind: "subscription" });
    ctl.close();
    expect(onConnected).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("drops the answer of a poll whose job was cancelled meanwhile", async () => {
    let release!: (j: ConnectJob) => void;
    const connectStatus = vi.fn(() => new Promise<ConnectJob>((r) => (release = r)));
    const { ctl, time, client, onConnected, onClose } = setup({ connect: queue([job("waiting_login")]), connectStatus });
    await ctl.connect({ engine: "claude", label: "x", kind: "subscription" });
    await time.advance(CONNECT_POLL_MS);
    await ctl.cancel();
    expect(client.connectCancel).toHaveBeenCalledWith("j1");
    expect(onClose).toHaveBeenCalledTimes(1);
    release(job("done"));
    await flush();
    await time.advance(DONE_CLOSE_MS * 2);
    expect(onConnected).not.toHaveBeenCalled();
    expect(ctl.getSnapshot().job?.phase).toBe("waiting_login");
  });

  it("after a failure, retry forgets the job and a new one can report connected", async () => {
    const { ctl, time, onConnected } = setup({
      connect: queue([job("failed", { error: "código inválido" }), job("starting", { id: "j2" })]),
      connectStatus: queue([job("done", { id: "j2" })]),
    });
    await ctl.connect({ engine: "claude", label: "x", kind: "subscription" });
    expect(ctl.getSnapshot().job).toMatchObject({ phase: "failed", error: "código inválido" });
    ctl.retry();
    expect(ctl.getSnapshot().job).toBeNull();
    await ctl.connect({ engine: "claude", label: "x", kind: "subscription" });
    await time.advance(CONNECT_POLL_MS + DONE_CLOSE_MS);
    expect(onConnected).toHaveBeenCalledTimes(1);
  });

  it("keeps the form's error when starting fails, and the code box's error when a code is refused", async () => {
    const { ctl } = setup({
      connect: queue<ConnectJob>([new KernelError(400, "api_key_required", "falta la clave"), job("waiting_code")]),
      connectCode: queue<unknown>([new KernelError(409, "code_not_expected", "ese código no se esperaba"), {}]),
    });
    await ctl.connect({ engine: "claude", label: "x", kind: "api_key" });
    expect(ctl.getSnapshot()).toMatchObject({ job: null, startError: "falta la clave", starting: false });
    await ctl.connect({ engine: "claude", label: "x", kind: "subscription" });
    expect(await ctl.sendCode("  K27-AAAA  ")).toBe(false);
    expect(ctl.getSnapshot()).toMatchObject({ codeError: "ese código no se esperaba", job: { phase: "waiting_code" } });
    expect(await ctl.sendCode("K27-AAAA")).toBe(true);
    expect(ctl.getSnapshot().codeError).toBe("");
  });

  it("stops every timer when closed mid-poll", async () => {
    const { ctl, time } = setup({ connect: queue([job("waiting_login")]), connectStatus: queue([job("waiting_login")]) });
    await ctl.connect({ engine: "claude", label: "x", kind: "subscription" });
    ctl.close();
    expect(time.pending()).toBe(0);
  });
});

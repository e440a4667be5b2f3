import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Conversation, type ConversationState } from "./conversation";
import { FakeKernel, FakeSpeaker } from "./testing";

function setup(config: Record<string, unknown> = {}) {
  const kernel = new FakeKernel();
  const speaker = new FakeSpeaker();
  const log: string[] = [];
  const states: ConversationState[] = [];
  const conv = new Conversation(
    kernel,
    speaker,
    {
      onState: (s) => states.push(s),
      onSessionCreated: (id) => log.push(`session ${id}`),
      onApprovalText: (text) => log.push(`risk ${text}`),
      onAwaitingReply: () => log.push("awaiting"),
      onTurnDone: () => log.push("done"),
      onError: (m) => log.push(`error ${m}`),
    },
    { sseSettleMs: 0, ...config },
  );
  return { kernel, speaker, conv, log, states };
}

/** Lets promise chains run without moving the clock. */
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a spoken turn", () => {
  it("speaks each sentence as it completes and goes idle once all speech settled", async () => {
    const { kernel, speaker, conv, log, states } = setup();
    await conv.say("revisa los tests");
    expect(kernel.calls).toEqual(["createSession revisa los tests", "startTurn s1 revisa los tests"]);
    kernel.emit("turn.started", "t1");
    kernel.emit("message.delta", "t1", { text: "Listo. Los tests" });
    expect(speaker.spoken).toEqual(["Listo."]);
    kernel.emit("message.delta", "t1", { text: " pasan con `npm test`." });
    kernel.emit("turn.completed", "t1");
    expect(speaker.spoken).toEqual(["Listo.", "Los tests pasan con ."]);
    await flush();
    expect(log).not.toContain("done");
    speaker.finishAll();
    await flush();
    expect(states).toEqual(["thinking", "speaking", "idle"]);
    expect(log).toEqual(["session s1", "done"]);
  });

  it("acknowledges a slow answer once, rotating the phrase across turns; a fast one gets none", async () => {
    const { kernel, speaker, conv } = setup();
    speaker.instant = true;
    await conv.say("uno");
    await vi.advanceTimersByTimeAsync(1400);
    kernel.emit("message.delta", "t1", { text: "Hecho." });
    kernel.emit("turn.completed", "t1");
    await vi.advanceTimersByTimeAsync(5000);
    expect(speaker.spoken).toEqual(["Hecho."]);

    for (const [turn, text] of [["t2", "dos"], ["t3", "tres"]] as const) {
      await conv.say(text);
      await vi.advanceTimersByTimeAsync(5000);
      kernel.emit("turn.completed", turn);
      await flush();
    }
    expect(speaker.spoken).toEqual(["Hecho.", "Voy.", "Dame un segundo."]);
  });

  it("a failed start reports the error and ends the turn", async () => {
    const { kernel, conv, log, states } = setup();
    kernel.failStart = new Error("la sesión no está viva");
    await conv.say("hola");
    expect(states).toEqual(["thinking", "idle"]);
    expect(log).toEqual(["session s1", "error la sesión no está viva", "done"]);
  });

  it("a failure mentioning a limit is spoken and the next utterance opens a new session", async () => {
    const { kernel, speaker, conv } = setup();
    speaker.instant = true;
    await conv.say("uno");
    kernel.emit("turn.failed", "t1", { error: "Usage LIMIT reached" });
    await flush();
    expect(speaker.spoken).toEqual(["Hubo un error con esa tarea."]);
    expect(kernel.subscribed).toBe(false);
    await conv.say("dos");
    expect(kernel.calls.filter((c) => c.startsWith("createSession"))).toHaveLength(2);
  });
});

describe("queued and fast turns", () => {
  it("a queued turn is silent until it starts; the running turn's events are not spoken", async () => {
    const { kernel, speaker, conv, states } = setup();
    kernel.nextStatus = "queued";
    await conv.say("después");
    kernel.emit("message.delta", "t0", { text: "Otra cosa. " });
    expect(speaker.spoken).toEqual(["Otra cosa."]); // no current turn yet: events pass
    kernel.emit("turn.completed", "t0");
    speaker.finishAll();
    await flush();
    expect(states.at(-1)).toBe("idle");
    kernel.emit("turn.started", "t1");
    expect(states.at(-1)).toBe("thinking");
    kernel.emit("message.delta", "t9", { text: "Ajeno. " });
    kernel.emit("message.delta", "t1", { text: "Mío. " });
    expect(speaker.spoken).toEqual(["Otra cosa.", "Mío."]);
  });

  it("a turn that starts and streams before its POST answers is spoken and not lost", async () => {
    const { kernel, speaker, conv, log } = setup();
    let answer: () => void = () => {};
    kernel.holdStart = (a) => (answer = a);
    kernel.nextStatus = "queued";
    const saying = conv.say("rápido");
    await flush();
    kernel.emit("turn.started", "t1");
    kernel.emit("message.delta", "t1", { text: "Ya está. " });
    answer();
    await saying;
    kernel.emit("message.delta", "t1", { text: "Todo bien." });
    kernel.emit("turn.completed", "t1");
    speaker.finishAll();
    await flush();
    expect(speaker.spoken).toEqual(["Ya está.", "Todo bien."]);
    expect(log.at(-1)).toBe("done");
  });
});

describe("spoken approvals", () => {
  async function asked(config: Record<string, unknown> = {}) {
    const t = setup(config);
    await t.conv.say("borra la carpeta");
    t.kernel.emit("approval.asked", "t1", { approvalId: "a1", tool: "Bash", risk: "rm -rf build" });
    return t;
  }

  it("asks aloud, then waits for the reply; 'siempre' grants a standing permission", async () => {
    const { kernel, speaker, conv, log, states } = await asked();
    expect(states.at(-1)).toBe("awaiting_approval");
    expect(speaker.spoken[0]).toMatch(/^Necesito ejecutar un comando en la terminal\./);
    expect(log).toContain("risk rm -rf build");
    expect(log).not.toContain("awaiting");
    speaker.finishAll();
    await flush();
    expect(log.at(-1)).toBe("awaiting");
    expect(await conv.onUserReply("siempre")).toBe(true);
    expect(kernel.decisions).toEqual([["a1", "allow_always"]]);
    expect(states.at(-1)).toBe("thinking");
  });

  it("a detail question gets the explanation and the 120 s still count from the first question", async () => {
    const { kernel, speaker, conv, log } = await asked();
    speaker.finishAll();
    await flush();
    await vi.advanceTimersByTimeAsync(100_000);
    const replying = conv.onUserReply("¿por qué siempre preguntas?");
    await flush();
    expect(speaker.spoken.at(-1)).toBe("Es una acción que el agente quiere ejecutar. ¿Sí o no?");
    speaker.finishAll();
    expect(await replying).toBe(true);
    expect(log.filter((l) => l === "awaiting")).toHaveLength(2);
    expect(kernel.decisions).toEqual([]);
    await vi.advanceTimersByTimeAsync(20_001);
    expect(kernel.decisions).toEqual([["a1", "deny"]]);
    expect(speaker.spoken.at(-1)).toBe("No escuché respuesta, así que lo dejo sin hacer.");
  });

  it("an approval decided on screen while it is being asked starts no timer and awaits no reply", async () => {
    const { kernel, speaker, log, states } = await asked();
    kernel.emit("approval.resolved", "t1", { approvalId: "a1", decision: "allow" });
    expect(states.at(-1)).toBe("thinking");
    speaker.finishAll();
    await vi.advanceTimersByTimeAsync(200_000);
    expect(log).not.toContain("awaiting");
    expect(kernel.decisions).toEqual([]);
  });

  it("an approval of another turn of the session is asked too", async () => {
    const { kernel, speaker, conv } = setup();
    await conv.say("uno");
    kernel.emit("turn.started", "t1");
    kernel.emit("approval.asked", "t7", { approvalId: "a7", tool: "git_push" });
    expect(speaker.spoken[0]).toMatch(/^Necesito hacer un cambio en el repositorio/);
  });

  it("a reply with no approval pending and no stop is not consumed", async () => {
    const { conv } = setup();
    expect(await conv.onUserReply("sí")).toBe(false);
  });
});

describe("barge-in and stop-everything", () => {
  it("barge-in silences, interrupts, and the abandoned turn's late events are never spoken", async () => {
    const { kernel, speaker, conv, log, states } = setup();
    await conv.bargeIn();
    expect(speaker.stops).toBe(0);
    await conv.say("cuenta");
    kernel.emit("message.delta", "t1", { text: "Uno. " });
    await conv.bargeIn();
    expect(speaker.stops).toBe(1);
    expect(kernel.calls).toContain("interrupt s1");
    expect(states.at(-1)).toBe("idle");
    kernel.emit("message.delta", "t1", { text: "Dos. " });
    kernel.emit("turn.interrupted", "t1");
    await flush();
    expect(speaker.spoken).toEqual(["Uno."]);
    expect(log).not.toContain("done");
  });

  it("a barge-in while the turn's POST is pending abandons that turn too", async () => {
    const { kernel, speaker, conv } = setup();
    let answer: () => void = () => {};
    kernel.holdStart = (a) => (answer = a);
    const saying = conv.say("larga");
    await flush();
    await conv.bargeIn();
    answer();
    await saying;
    kernel.emit("message.delta", "t1", { text: "Tarde. " });
    expect(speaker.spoken).toEqual([]);
  });

  it("'para todo' stops every turn with or without an approval and goes idle", async () => {
    const { kernel, speaker, conv, states } = setup();
    await conv.say("uno");
    kernel.emit("message.delta", "t1", { text: "Empiezo. " });
    expect(await conv.onUserReply("para todo")).toBe(true);
    expect(kernel.calls).toContain("stopAll");
    expect(speaker.stops).toBe(1);
    expect(states.at(-1)).toBe("idle");
    kernel.emit("message.delta", "t1", { text: "Sigo. " });
    expect(speaker.spoken).toEqual(["Empiezo."]);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLang } from "../i18n";
import { VoiceController, type OrbMode } from "./controller";
import { FakeKernel, FakeRecorder, FakeSpeaker } from "./testing";

function setup(inHost = true) {
  const kernel = new FakeKernel();
  const recorder = new FakeRecorder();
  const speaker = new FakeSpeaker();
  const log: string[] = [];
  const orbs: OrbMode[] = [];
  const ctl = new VoiceController({
    kernel,
    recorder,
    speaker,
    cwd: "~/p",
    lang: "es",
    inHost,
    hour: () => 9,
    conversation: { sseSettleMs: 0 },
    callbacks: {
      onOrb: (m) => orbs.push(m),
      onLabel: (l) => log.push(`label ${l}`),
      onAwake: (a) => log.push(`awake ${a}`),
      onError: (m) => log.push(`error ${m}`),
      onApprovalText: (t) => log.push(`risk ${t}`),
    },
  });
  /** The running recording hears an utterance whose transcript is `text`. */
  const say = async (text: string) => {
    kernel.transcripts.push(text);
    recorder.hear();
    await flush();
  };
  return { kernel, recorder, speaker, ctl, log, orbs, say };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  setLang("es");
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("passive listening and waking", () => {
  it("ignores speech without the wake word, then wakes with a greeting and listens awake", async () => {
    const { recorder, speaker, ctl, log, say } = setup();
    ctl.startPassive();
    expect(recorder.current().options).toMatchObject({ noSpeechMs: 60000, maxMs: 15000 });
    expect(log).toContain("label Di «hola Kelo» para hablarme");
    recorder.silence();
    await flush();
    await say("ayer hablé con Kelo de todo un poco");
    expect(ctl.mode).toBe("asleep");
    await say("hola Kelo");
    expect(log).toContain("awake true");
    expect(speaker.spoken).toEqual(["Buenos días, señor. ¿En qué le ayudo?"]);
    speaker.finishAll();
    await flush();
    expect(ctl.mode).toBe("awake");
    expect(recorder.current().options).toMatchObject({ noSpeechMs: 8000, maxMs: 30000, silenceMs: 900 });
  });

  it("two silent awake windows send it back to sleep; 'tómate 5' says goodbye", async () => {
    const { recorder, speaker, ctl, log, say } = setup();
    speaker.instant = true;
    await ctl.wake(false);
    recorder.silence();
    await flush();
    expect(ctl.mode).toBe("awake");
    recorder.silence();
    await flush();
    expect([ctl.mode, log.at(-2)]).toEqual(["asleep", "awake false"]);
    await ctl.wake(false);
    await say("tómate 5");
    expect(speaker.spoken.at(-1)).toBe("Aquí estaré cuando me necesites.");
    expect(ctl.mode).toBe("asleep");
  });

  it("a microphone that cannot be opened turns the voice off with the fixed message", async () => {
    const { recorder, ctl, log } = setup();
    ctl.startPassive();
    recorder.current().fail(new Error("no encontré un micrófono"));
    await flush();
    expect(ctl.mode).toBe("off");
    expect(log.slice(-2)).toEqual(["awake false", "error No pude abrir el micrófono — revisa el permiso en Ajustes del sistema"]);
  });
});

describe("the listening loop", () => {
  it("an utterance becomes a turn; the loop waits for the turn to end, then listens again", async () => {
    const { kernel, recorder, speaker, ctl, say } = setup(false);
    speaker.instant = true;
    await ctl.wake(false);
    await say("revisa los tests");
    expect(kernel.calls).toContain("startTurn s1 revisa los tests");
    expect(recorder.listening).toBe(false);
    kernel.emit("message.delta", "t1", { text: "Hecho." });
    kernel.emit("turn.completed", "t1");
    await flush();
    expect(recorder.listening).toBe(true);
    expect(recorder.sessions).toHaveLength(2);
  });

  it("speaking cancels and discards the loop's recording and starts the interrupt watch instead", async () => {
    const { kernel, recorder, speaker, ctl, log, say } = setup();
    recorder.cancelKeepsSpeech = true;
    await ctl.wake(false);
    await say("borra build");
    kernel.emit("approval.asked", "t1", { approvalId: "a1", tool: "Bash" });
    speaker.finishAll();
    await flush();
    expect(log).toContain("label Te escucho — ¿sí, no, o siempre?");
    await say("sí");
    expect(kernel.decisions).toEqual([["a1", "allow"]]);
    expect(recorder.listening).toBe(true); // the loop listens on after a consumed reply
    const before = recorder.sessions.length;
    kernel.transcripts.push("lo que dijo el propio agente");
    kernel.emit("message.delta", "t1", { text: "Ya lo ejecuté. " });
    await flush();
    expect(recorder.cancels).toBe(1);
    expect(kernel.transcripts).toEqual(["lo que dijo el propio agente"]); // never transcribed
    expect(recorder.sessions.length).toBe(before + 1);
    expect(recorder.current().options).toMatchObject({ silenceMs: 400, noSpeechMs: 2200, maxMs: 3200 });
  });

  it("a 'detail' reply keeps exactly one recording chain alive", async () => {
    const { kernel, recorder, speaker, ctl, say } = setup();
    speaker.instant = true;
    await ctl.wake(false);
    await say("borra build");
    kernel.emit("approval.asked", "t1", { approvalId: "a1", tool: "Bash" });
    await flush();
    await say("¿qué es eso?");
    // onAwaitingReply and the loop both asked to listen: one recording, and it stays put.
    await vi.advanceTimersByTimeAsync(2000);
    const count = recorder.sessions.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(recorder.sessions.length).toBe(count);
    expect(recorder.listening).toBe(true);
    expect(recorder.cancels).toBeLessThanOrEqual(1);
  });

  it("silence while an approval waits does not send the voice to sleep", async () => {
    const { kernel, recorder, speaker, ctl, say } = setup();
    speaker.instant = true;
    await ctl.wake(false);
    await say("borra build");
    kernel.emit("approval.asked", "t1", { approvalId: "a1", tool: "Bash" });
    await flush();
    for (let i = 0; i < 3; i++) {
      recorder.silence();
      await flush();
    }
    expect(ctl.mode).toBe("awake");
  });

  it("'para todo' stops every turn and the voice falls asleep", async () => {
    const { kernel, speaker, ctl, say } = setup();
    speaker.instant = true;
    await ctl.wake(false);
    await say("haz algo largo");
    kernel.emit("message.delta", "t1", { text: "Empiezo. " });
    await flush();
    await ctl.bargeIn();
    await say("para todo");
    expect(kernel.calls).toContain("stopAll");
    expect(ctl.mode).toBe("asleep");
  });

  it("a failure escaping a turn start is shown and the loop listens again", async () => {
    const { kernel, recorder, ctl, log, say } = setup();
    kernel.createSession = () => Promise.reject(new Error("el kernel no responde"));
    await ctl.wake(false);
    await say("hola");
    expect(log).toContain("error el kernel no responde");
    expect(recorder.listening).toBe(true);
  });
});

describe("barge-in by voice while the agent speaks", () => {
  async function speaking() {
    const t = setup();
    await t.ctl.wake(false);
    await t.say("cuenta hasta diez");
    t.kernel.emit("message.delta", "t1", { text: "Uno. " });
    await vi.advanceTimersByTimeAsync(50);
    return t;
  }

  it("'Kelo, para' stops the speech, interrupts the turn and listens awake; 'para' is not sent", async () => {
    const { kernel, speaker, recorder, ctl, say } = await speaking();
    await say("Kelo, para");
    expect(speaker.stops).toBe(1);
    expect(kernel.calls).toContain("interrupt s1");
    expect(kernel.calls.filter((c) => c.startsWith("startTurn"))).toHaveLength(1);
    expect(ctl.mode).toBe("awake");
    expect(recorder.current().options).toMatchObject({ noSpeechMs: 8000 });
  });

  it("'Kelo, revisa los tests otra vez' sends the rest as a new turn", async () => {
    const { kernel, say } = await speaking();
    await say("Kelo, revisa los tests otra vez");
    expect(kernel.calls.at(-1)).toBe("startTurn s1 revisa los tests otra vez");
  });

  it("speech without the wake word is ignored and the watch records again", async () => {
    const { kernel, recorder, say } = await speaking();
    const before = recorder.sessions.length;
    await say("qué bien suena");
    expect(recorder.sessions.length).toBe(before + 1);
    expect(kernel.calls).not.toContain("interrupt s1");
  });

  it("in a browser there is no voice watch", async () => {
    const t = setup(false);
    await t.ctl.wake(false);
    await t.say("cuenta");
    t.kernel.emit("message.delta", "t1", { text: "Uno. " });
    await vi.advanceTimersByTimeAsync(50);
    expect(t.recorder.listening).toBe(false);
  });
});

describe("dictation", () => {
  it("cancels the loop's recording, waits for the recorder, records manually and resumes the loop", async () => {
    const { kernel, recorder, ctl } = setup();
    ctl.startPassive();
    const dictation = ctl.dictate();
    await flush();
    expect(recorder.cancels).toBe(1);
    expect(recorder.current().options).toMatchObject({ manualStop: true, maxMs: 120000 });
    kernel.transcripts.push("  añade un test  ");
    recorder.hear();
    expect(await dictation).toBe("añade un test");
    await flush();
    expect(recorder.current().options).toMatchObject({ noSpeechMs: 60000 });
  });

  it("nothing heard gives null; a failure propagates and the loop still resumes", async () => {
    const { kernel, recorder, ctl } = setup();
    const silent = ctl.dictate();
    await flush();
    recorder.silence();
    expect(await silent).toBeNull();
    kernel.transcribe = () => Promise.reject(new Error("stt"));
    ctl.startPassive();
    const failing = ctl.dictate();
    await flush();
    recorder.hear();
    await expect(failing).rejects.toThrow("stt");
    await flush();
    expect(recorder.listening).toBe(true);
  });
});

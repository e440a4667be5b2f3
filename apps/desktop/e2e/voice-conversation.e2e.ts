// The voice conversation and its listening loop against the reference kernel, a real process on
// loopback: scripted turns, spoken approvals, barge-in and stop-everything. The microphone and the
// loudspeaker are fakes (the recorder hands over utterances whose transcripts the test chose).
import { EventSource } from "eventsource";
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";
import { setLang } from "../src/i18n";
import { KernelClient } from "../src/kernel/client";
import type { EventSourceFactory } from "../src/kernel/events";
import { VoiceController } from "../src/voice/controller";
import { Conversation, type ConversationState } from "../src/voice/conversation";
import { FakeRecorder, FakeSpeaker } from "../src/voice/testing";
import { startKernel, type TestKernel } from "./support/kernel";
import { describeNeeding, kernelMissing } from "./support/prerequisites";

type Step = Record<string, unknown>;

describeNeeding("voice conversation against the reference kernel", kernelMissing(), () => {
  let kernel: TestKernel;
  let client: KernelClient;

  beforeAll(async () => {
    kernel = await startKernel();
  });
  afterAll(async () => {
    await kernel?.dispose();
  });
  beforeEach(async () => {
    setLang("es");
    await kernel.control("/control/reset", {});
    client = new KernelClient(kernel.base, kernel.token, {
      EventSource: EventSource as unknown as EventSourceFactory,
      lang: () => "es",
    });
  });

  const script = (steps: Step[]) => kernel.control("/control/script", { steps });

  function conversation() {
    const speaker = new FakeSpeaker();
    speaker.instant = true;
    const states: ConversationState[] = [];
    const log: string[] = [];
    const conv = new Conversation(client, speaker, {
      onState: (s) => states.push(s),
      onAwaitingReply: () => log.push("awaiting"),
      onTurnDone: () => log.push("done"),
      onError: (m) => log.push(`error ${m}`),
    }, { ackAfterMs: 60_000, cwd: "/tmp" });
    return { conv, speaker, states, log };
  }

  it("starts a voice turn and speaks the streamed answer sentence by sentence", async () => {
    await script([{ delta: "Revisé los tests" }, { delta: ". Todos pasan" }, { delta: " en `src/`.\n\nListo" }, { completed: {} }]);
    const { conv, speaker, states, log } = conversation();
    await conv.say("revisa los tests");
    await expect.poll(() => log, { timeout: 20_000 }).toContain("done");
    expect(speaker.spoken).toEqual(["Revisé los tests.", "Todos pasan en .", "Listo"]);
    expect(states).toEqual(["thinking", "speaking", "idle"]);
    const turn = (await kernel.requests()).find((r) => r.method === "POST" && /\/sessions\/[^/]+\/turns$/.test(r.path));
    expect(turn?.body).toMatchObject({ text: "revisa los tests", origin: "voice" });
    conv.dispose();
  });

  it("asks an approval aloud and 'siempre' grants it as a standing permission", async () => {
    await script([
      { approval: { tool: "Bash", risk: "rm -rf build" } },
      { delta: "Borrado.", when: "allowed" },
      { delta: "No lo borré.", when: "denied" },
      { completed: {} },
    ]);
    const { conv, speaker, log } = conversation();
    await conv.say("borra la carpeta build");
    await expect.poll(() => log, { timeout: 20_000 }).toContain("awaiting");
    expect(speaker.spoken[0]).toMatch(/^Necesito ejecutar un comando en la terminal\./);
    expect(await conv.onUserReply("siempre")).toBe(true);
    await expect.poll(() => log, { timeout: 20_000 }).toContain("done");
    expect(speaker.spoken.slice(1)).toEqual(["Borrado."]);
    const decision = (await kernel.requests()).find((r) => r.method === "POST" && r.path.startsWith("/approvals/"));
    expect(decision?.body).toMatchObject({ decision: "allow_always" });
    conv.dispose();
  });

  it("a barge-in interrupts the turn and nothing more of it is spoken", async () => {
    await script([{ delta: "Uno. " }, { sleepMs: 2500 }, { delta: "Dos. " }, { completed: {} }]);
    const { conv, speaker, states, log } = conversation();
    await conv.say("cuenta despacio");
    await expect.poll(() => speaker.spoken, { timeout: 20_000 }).toEqual(["Uno."]);
    await conv.bargeIn();
    expect(states.at(-1)).toBe("idle");
    await expect
      .poll(async () => (await kernel.requests()).some((r) => r.method === "POST" && r.path.endsWith("/interrupt")), { timeout: 10_000 })
      .toBe(true);
    await new Promise((r) => setTimeout(r, 3000));
    expect(speaker.spoken).toEqual(["Uno."]);
    expect(log).not.toContain("done");
    conv.dispose();
  });

  it("the listening loop: wake, a spoken task, its answer, then 'para todo' puts the voice to sleep", async () => {
    const recorder = new FakeRecorder();
    const speaker = new FakeSpeaker();
    speaker.instant = true;
    const transcripts: string[] = [];
    const voiceKernel = Object.assign(Object.create(client) as KernelClient, {
      transcribe: async () => ({ text: transcripts.shift() ?? "" }),
    });
    const created: string[] = [];
    const ctl = new VoiceController({
      kernel: voiceKernel,
      recorder,
      speaker,
      cwd: "/tmp",
      lang: "es",
      inHost: false,
      hour: () => 15,
      callbacks: { onSessionCreated: (id) => created.push(id) },
    });
    const utter = async (text: string) => {
      await expect.poll(() => recorder.listening, { timeout: 10_000 }).toBe(true);
      transcripts.push(text);
      recorder.hear();
    };
    ctl.startPassive();
    await utter("hola Kelo");
    await expect.poll(() => speaker.spoken).toEqual(["Buenas tardes, señor. ¿En qué le ayudo?"]);
    expect(ctl.mode).toBe("awake");

    await script([{ delta: "Ya está hecho." }, { sleepMs: 400 }, { completed: {} }]);
    await utter("revisa los tests");
    await expect.poll(() => speaker.spoken.at(-1), { timeout: 20_000 }).toBe("Ya está hecho.");
    expect(created).toHaveLength(1);

    await script([{ delta: "Empiezo algo largo. " }, { sleepMs: 5000 }, { completed: {} }]);
    await utter("haz algo largo");
    await expect.poll(() => speaker.spoken.at(-1), { timeout: 20_000 }).toBe("Empiezo algo largo.");
    await ctl.bargeIn();
    await utter("para todo");
    await expect
      .poll(async () => (await kernel.requests()).some((r) => r.method === "POST" && r.path === "/stop-all"), { timeout: 10_000 })
      .toBe(true);
    await expect.poll(() => ctl.mode).toBe("asleep");
    ctl.dispose();
  });
});

// The kernel client against the reference kernel, a real process on loopback: request shapes the
// kernel accepts, the answers views read, the event subscription and the error table.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { EventSource } from "eventsource";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { KernelClient } from "../src/kernel/client";
import type { EventSourceFactory } from "../src/kernel/events";
import { KernelError } from "../src/kernel/errors";
import type { KernelEvent } from "../src/kernel/records";
import { startKernel, type TestKernel } from "./support/kernel";
import { describeNeeding, kernelMissing } from "./support/prerequisites";

/** The error an operation fails with; success fails the test. */
async function failure(p: Promise<unknown>): Promise<KernelError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(KernelError);
    return e as KernelError;
  }
  throw new Error("expected the operation to fail");
}

describeNeeding("kernel client against the reference kernel", kernelMissing(), () => {
  let kernel: TestKernel;
  let client: KernelClient;
  let owner = "local";

  beforeAll(async () => {
    kernel = await startKernel();
  });
  afterAll(async () => {
    await kernel?.dispose();
  });
  beforeEach(async () => {
    await kernel.control("/control/reset", {});
    owner = "local";
    client = new KernelClient(kernel.base, kernel.token, {
      EventSource: EventSource as unknown as EventSourceFactory,
      owner: () => owner,
      lang: () => "es",
    });
  });

  describe("setup and configuration", () => {
    it("reads the setup status and changes the kernel's language", async () => {
      const status = await client.setupStatus();
      expect(status.onboarded).toBe(false);
      expect(typeof status.version).toBe("string");
      expect(status.deps).toHaveProperty("tmux");
      await client.putLang("en");
      expect((await client.setupStatus()).lang).toBe("en");
    });

    it("saves a policy preset with and without the toggles", async () => {
      await client.putPolicy("normal", ["/tmp/w"]);
      expect((await client.getPolicy()).policy.workspaces).toEqual(["/tmp/w"]);
      await client.putPolicy("audaz", ["/tmp/w"], true, false);
      const { policy } = await client.getPolicy();
      expect([policy.openRead, policy.fullTrust]).toEqual([true, false]);
      expect((await client.setupStatus()).policy).toMatchObject({ exists: true, preset: "audaz" });
    });

    it("changes budget and sandbox", async () => {
      await client.putBudget(9, 3);
      expect((await client.setupStatus()).budget).toEqual({ dailyUsd: 9, sessionUsd: 3 });
      const answer = await client.setSandbox(false);
      expect(answer.sandbox.enabled).toBe(false);
    });
  });

  describe("sessions, turns and events", () => {
    it("creates a session for the current owner, lists, reads and claims", async () => {
      owner = "ana@example.com";
      const s = await client.createSession({ routeText: "corre los tests", cwd: "/tmp", title: "tests" });
      expect(s).toMatchObject({ cwd: "/tmp", title: "tests", owner: "ana@example.com" });
      expect((await client.sessions(true)).map((x) => x.id)).toContain(s.id);
      expect((await client.session(s.id)).id).toBe(s.id);
      owner = "local";
      const unowned = await client.createSession({ routeText: "hola", cwd: "/tmp", title: "" });
      owner = "bea@example.com";
      const { claimed } = await client.claimSessions();
      expect(claimed).toBeGreaterThanOrEqual(1);
      expect((await client.session(unowned.id)).owner).toBe("bea@example.com");
    });

    it("runs a turn, answers its approval and replays its events from the start with since 0", async () => {
      const s = await client.createSession({ routeText: "hola", cwd: "/tmp", title: "hola" });
      const { turnId } = await client.startTurn(s.id, "hola");
      expect(typeof turnId).toBe("string");

      const got: KernelEvent[] = [];
      const close = client.events({ session: s.id, since: 0 }, (e) => {
        got.push(e);
        // The demonstration agent asks before its tool call under the default policy.
        if (e.type === "approval.asked") void client.resolveApproval(e.payload.approvalId, "allow");
      });
      try {
        await expect.poll(() => got.map((e) => e.type), { timeout: 20_000 }).toContain("turn.completed");
      } finally {
        close();
      }
      const started = got.find((e) => e.type === "turn.started");
      expect(started?.payload).toMatchObject({ input: { text: "hola", origin: "api" } });
      const resolved = got.find((e) => e.type === "approval.resolved");
      expect(resolved?.payload).toMatchObject({ decision: "allow", decidedBy: "app" });
      expect(got.every((e) => e.sessionId === s.id)).toBe(true);
      const seqs = got.map((e) => e.seq);
      expect(seqs).toEqual([...seqs].sort((a, b) => a - b));

      const exported = await client.exportSession(s.id);
      expect(exported.session.id).toBe(s.id);
      expect(exported.turns.map((t) => t.id)).toContain(turnId);
      expect(exported.approvals[0]).toMatchObject({ decision: "allow", decidedBy: "app" });
    });

    it("delivers only the listed types, and nothing for an empty list", async () => {
      await client.putPolicy("audaz", ["/tmp"]);
      const s = await client.createSession({ routeText: "x", cwd: "/tmp", title: "x" });
      await client.startTurn(s.id, "x");
      const only: string[] = [];
      const none: string[] = [];
      const all: string[] = [];
      const closers = [
        client.events({ session: s.id, since: 0, types: ["turn.started"] }, (e) => only.push(e.type)),
        client.events({ session: s.id, since: 0, types: [] }, (e) => none.push(e.type)),
        client.events({ session: s.id, since: 0 }, (e) => all.push(e.type)),
      ];
      try {
        await expect.poll(() => all, { timeout: 20_000 }).toContain("turn.completed");
        expect(only).toEqual(["turn.started"]);
        expect(none).toEqual([]);
      } finally {
        closers.forEach((c) => c());
      }
    });

    it("interrupts, steers, stops everything and deletes a session", async () => {
      const s = await client.createSession({ routeText: "x", cwd: "/tmp", title: "x" });
      await client.startTurn(s.id, "una tarea larga");
      await client.steer(s.id, "y también esto");
      await client.interrupt(s.id);
      await client.stopAll();
      await client.deleteSession(s.id, { purge: true });
      const err = await failure(client.session(s.id));
      expect(err.status).toBe(404);
    });
  });

  describe("attachments and terminal", () => {
    it("uploads files with their names and types, and imports one from disk", async () => {
      const named = await client.uploadAttachment(new File(["hola\n"], "notas de hoy.txt", { type: "text/plain" }));
      expect(named).toMatchObject({ name: "notas de hoy.txt", mime: "text/plain" });
      expect(readFileSync(named.path, "utf8")).toBe("hola\n");

      const nameless = await client.uploadAttachment(new Blob([new Uint8Array([1, 2, 3])]));
      expect(nameless.name).toBe("archivo");
      expect(nameless).not.toHaveProperty("mime");
      const sent = (await kernel.requests()).filter((r) => r.path === "/attachments");
      expect(sent.map((r) => r.query)).toEqual([{ name: "notas de hoy.txt" }, { name: "archivo" }]);

      const source = join(kernel.home, "informe.md");
      writeFileSync(source, "# informe");
      const imported = await client.importAttachment(source);
      expect(imported.name).toBe("informe.md");
      expect(readFileSync(imported.path, "utf8")).toBe("# informe");
    });

    it("reads a session's terminal snapshot by its window name: what its tools printed, and nothing of another's", async () => {
      const s = await client.createSession({ routeText: "x", cwd: "/tmp", title: "x" });
      const other = await client.createSession({ routeText: "y", cwd: "/tmp", title: "y" });
      expect(await client.snapshot(s.tmuxWindow)).toEqual({ window: s.tmuxWindow, content: "" });

      const printed = ["total 2\n", "informe.md  notas — ñ.txt\n"];
      await kernel.control("/control/script", {
        sessionId: s.id,
        steps: [{ tool: { name: "Bash", input: { command: "ls" }, output: printed } }, { completed: {} }],
      });
      await client.startTurn(s.id, "lista los archivos");
      const types: string[] = [];
      const close = client.events({ session: s.id, since: 0 }, (e) => types.push(e.type));
      try {
        await expect.poll(() => types, { timeout: 20_000 }).toContain("turn.completed");
      } finally {
        close();
      }

      expect(await client.snapshot(s.tmuxWindow)).toEqual({ window: s.tmuxWindow, content: printed.join("") });
      expect(await client.snapshot(other.tmuxWindow)).toEqual({ window: other.tmuxWindow, content: "" });
      const unknown = await failure(client.snapshot("k27-nowhere"));
      expect([unknown.status, unknown.code]).toEqual([404, "window_not_found"]);
    });
  });

  describe("voice", () => {
    it("stores a speech key, refusing a malformed one with the kernel's message", async () => {
      expect(await client.voiceStatus()).toEqual({ ready: false });
      const err = await failure(client.setVoiceKey("no es una clave"));
      expect(err.status).toBe(400);
      expect(err.message).not.toBe("");
      await client.setVoiceKey("fa_0123456789abcdef");
      expect(await client.voiceStatus()).toEqual({ ready: true });
    });

    it("synthesises WAV and audio blobs in the UI's language and transcribes audio back", async () => {
      const wav = await client.ttsWav("hola");
      expect(new TextDecoder().decode(wav.slice(0, 4))).toBe("RIFF");
      const blob = await client.ttsBlob("hola");
      expect(blob.size).toBeGreaterThan(44);
      const heard = await client.transcribe(wav);
      expect(typeof heard.text).toBe("string");
      const sent = (await kernel.requests()).filter((r) => r.path.startsWith("/voice/"));
      expect(sent.map((r) => [r.path, r.query])).toEqual([
        ["/voice/tts", { format: "wav", lang: "es" }],
        ["/voice/tts", { lang: "es" }],
        ["/voice/transcribe", { language: "es" }],
      ]);
    });

    it("refuses speech and transcription with their own codes", async () => {
      const tts = await failure(client.ttsWav("   "));
      expect([tts.status, tts.code]).toEqual([400, "tts_failed"]);
      const stt = await failure(client.transcribe(new TextEncoder().encode("not a wav file")));
      expect([stt.status, stt.code]).toEqual([400, "stt_failed"]);
      expect(stt.message).not.toBe("no pude transcribir el audio");
    });
  });

  describe("management lists", () => {
    it("answers every list a view reads with its documented shape", async () => {
      expect(Array.isArray((await client.models()).models)).toBe(true);
      expect(Array.isArray(await client.accounts())).toBe(true);
      expect(typeof (await client.usage()).todayUsd).toBe("number");
      expect(Array.isArray(await client.toolProviders())).toBe(true);
      expect(Array.isArray(await client.connections())).toBe(true);
    });

    it("follows an install job and a connect job to their end, and cancels one", async () => {
      const install = await client.installDep("tmux");
      await expect.poll(async () => (await client.installStatus(install.id)).phase, { timeout: 20_000 }).toMatch(/^(done|failed)$/);

      const job = await client.connect({ engine: "claude", label: " Trabajo ", kind: "subscription" });
      expect(job.label).toBe("Trabajo");
      expect((await client.connectStatus(job.id)).id).toBe(job.id);
      await client.connectCancel(job.id);
      await client.connectCancel("no-such-job");
    });

    it("creates, renames and deletes a custom tool connection", async () => {
      await client.createConnection({ provider: "custom", label: "Mi API", values: { " my_token ": "s3cr3t" } });
      const [conn] = await client.connections();
      expect(conn).toMatchObject({ provider: "custom", label: "Mi API", envNames: ["MY_TOKEN"] });
      expect(JSON.stringify(conn)).not.toContain("s3cr3t");
      await client.patchConnection(conn.id, { label: "Otra", instructions: "úsala con cuidado" });
      expect((await client.connections())[0].label).toBe("Otra");
      await client.deleteConnection(conn.id);
      expect(await client.connections()).toEqual([]);
    });
  });

  describe("errors", () => {
    it("maps a 404 with a JSON title to its code and detail", async () => {
      const err = await failure(client.session("no-such-session"));
      expect(err.status).toBe(404);
      expect(err.code).toBe("session_not_found");
      expect(err.message).not.toBe("");
    });

    it("maps a 500 with an HTML body to 'error' and the status text", async () => {
      await kernel.fault({ method: "GET", path: "^/models$", status: 500, body: "<html><body>boom</body></html>", times: 1 });
      const err = await failure(client.models());
      expect([err.status, err.code, err.message]).toEqual([500, "error", "Internal Server Error"]);
    });

    it("gives up on a hanging kernel after the operation's limit with kernel_timeout", async () => {
      await kernel.fault({ method: "PUT", path: "^/config$", hang: true, times: 1 });
      const err = await failure(client.putLang("en"));
      expect([err.status, err.code]).toEqual([0, "kernel_timeout"]);
      expect(err.message).toBe("el motor no respondió a tiempo — cierra y reabre Kelo Code si sigue así");
      const seen = (await kernel.requests()).filter((r) => r.method === "PUT" && r.path === "/config");
      expect(seen).toHaveLength(1);
    });

    it("reports status 0 and kernel_unreachable while the kernel is stopped", async () => {
      await kernel.stop();
      try {
        const err = await failure(client.setupStatus());
        expect([err.status, err.code, err.message]).toEqual([0, "kernel_unreachable", "no pude hablar con el kernel — ¿está corriendo?"]);
      } finally {
        await kernel.restart();
      }
      expect((await client.setupStatus()).version).toBeTruthy();
    });

    it("refuses a wrong token", async () => {
      const stranger = new KernelClient(kernel.base, "not-the-token");
      const err = await failure(stranger.setupStatus());
      expect(err.status).toBe(401);
    });
  });
});

import { describe, expect, it } from "vitest";
import { KernelClient } from "./client";
import { KernelError } from "./errors";
import type { EventSourceLike } from "./events";
import { EVENT_TYPES } from "./records";

type Sent = { url: string; method: string; headers: Record<string, string>; body: unknown; signal?: AbortSignal | null };

/** A fetch that records what it was asked and answers with one fixed response. */
function recorder(answer: () => Response = () => Response.json({})) {
  const sent: Sent[] = [];
  const fetch = async (url: string | URL | Request, init: RequestInit = {}) => {
    const headers = { ...(init.headers as Record<string, string>) };
    let body: unknown = init.body;
    if (typeof body === "string" && headers["content-type"] === "application/json") body = JSON.parse(body);
    sent.push({ url: String(url), method: init.method ?? "GET", headers, body, signal: init.signal });
    return answer();
  };
  return { sent, fetch: fetch as typeof globalThis.fetch };
}

const BASE = "http://kernel.test";

/** The error an operation fails with; an operation that succeeds fails the test. */
function failure(p: Promise<unknown>): Promise<KernelError> {
  return p.then(
    () => {
      throw new Error("expected the operation to fail");
    },
    (e: KernelError) => e,
  );
}

function client(fetch: typeof globalThis.fetch, extra: Partial<ConstructorParameters<typeof KernelClient>[2]> = {}) {
  return new KernelClient(BASE + "/", "tok", { fetch, owner: () => "ana@example.com", lang: () => "en", ...extra });
}

describe("request shapes", () => {
  // [operation, method, path after the base, JSON body or undefined, time limit armed]
  const cases: [string, (c: KernelClient) => Promise<unknown>, string, string, unknown, boolean][] = [
    ["setupStatus", (c) => c.setupStatus(), "GET", "/setup/status", undefined, false],
    ["putLang", (c) => c.putLang("en"), "PUT", "/config", { lang: "en" }, true],
    ["sessions", (c) => c.sessions(), "GET", "/sessions", undefined, false],
    ["sessions all", (c) => c.sessions(true), "GET", "/sessions?all=1", undefined, false],
    ["createSession minimal", (c) => c.createSession({ routeText: "hola", cwd: "/w", title: "hola" }), "POST", "/sessions",
      { routeText: "hola", cwd: "/w", title: "hola", owner: "ana@example.com" }, false],
    ["createSession with model", (c) => c.createSession({ routeText: "x", cwd: "/w", title: "x", model: "m1", effort: "high" }),
      "POST", "/sessions", { routeText: "x", cwd: "/w", title: "x", model: "m1", effort: "high", owner: "ana@example.com" }, false],
    ["claimSessions", (c) => c.claimSessions(), "POST", "/sessions/claim", { owner: "ana@example.com" }, false],
    ["deleteSession keeps the history", (c) => c.deleteSession("s 1"), "DELETE", "/sessions/s%201", undefined, false],
    ["deleteSession purging", (c) => c.deleteSession("s1", { purge: true }), "DELETE", "/sessions/s1?purge=1", undefined, false],
    ["exportSession", (c) => c.exportSession("s1"), "GET", "/sessions/s1/export", undefined, true],
    ["startTurn without attachments", (c) => c.startTurn("s1", "hola"), "POST", "/sessions/s1/turns", { text: "hola", origin: "api" }, false],
    ["startTurn with empty attachments", (c) => c.startTurn("s1", "hola", [], "voice"), "POST", "/sessions/s1/turns",
      { text: "hola", origin: "voice" }, false],
    ["startTurn with attachments", (c) => c.startTurn("s1", "mira", [{ path: "/a", name: "a" }], "web"), "POST",
      "/sessions/s1/turns", { text: "mira", origin: "web", attachments: [{ path: "/a", name: "a" }] }, false],
    ["steer default", (c) => c.steer("s1", "más"), "POST", "/sessions/s1/steer", { text: "más", origin: "api" }, false],
    ["interrupt", (c) => c.interrupt("s1"), "POST", "/sessions/s1/interrupt", undefined, false],
    ["resolveApproval", (c) => c.resolveApproval("ap1", "allow_always"), "POST", "/approvals/ap1",
      { decision: "allow_always", decidedBy: "app" }, false],
    ["stopAll", (c) => c.stopAll(), "POST", "/stop-all", undefined, false],
    ["snapshot encodes the window", (c) => c.snapshot("k27:s 1/a"), "GET", "/terminal/k27%3As%201%2Fa/snapshot", undefined, false],
    ["importAttachment", (c) => c.importAttachment("/tmp/x.png"), "POST", "/attachments/import", { path: "/tmp/x.png" }, false],
    ["voiceStatus", (c) => c.voiceStatus(), "GET", "/voice/status", undefined, false],
    ["setVoiceKey", (c) => c.setVoiceKey("fk"), "POST", "/voice/key", { key: "fk" }, true],
    ["putPolicy without toggles", (c) => c.putPolicy("normal", ["/w"]), "PUT", "/policy", { preset: "normal", workspaces: ["/w"] }, false],
    ["putPolicy with openRead only", (c) => c.putPolicy("audaz", [], true), "PUT", "/policy",
      { preset: "audaz", workspaces: [], openRead: true }, false],
    ["putPolicy with fullTrust only", (c) => c.putPolicy("audaz", [], undefined, false), "PUT", "/policy",
      { preset: "audaz", workspaces: [], fullTrust: false }, false],
    ["putBudget", (c) => c.putBudget(5, 2), "PUT", "/config", { budget: { dailyUsd: 5, sessionUsd: 2 } }, false],
    ["setSandbox", (c) => c.setSandbox(false), "PUT", "/config", { sandbox: { enabled: false } }, false],
    ["connect trims and drops an empty key", (c) => c.connect({ engine: "claude", label: "  Trabajo ", kind: "subscription", apiKey: "  " }),
      "POST", "/accounts/connect", { engine: "claude", label: "Trabajo", kind: "subscription" }, false],
    ["connect with key", (c) => c.connect({ engine: "codex", label: "k", kind: "api_key", apiKey: " sk-1 " }), "POST",
      "/accounts/connect", { engine: "codex", label: "k", kind: "api_key", apiKey: "sk-1" }, false],
    ["connectCode trims", (c) => c.connectCode("j1", " abc \n"), "POST", "/accounts/connect/j1/code", { code: "abc" }, false],
    ["accountWindow", (c) => c.accountWindow("a1"), "GET", "/accounts/a1/window", undefined, true],
    ["managedEnroll", (c) => c.managedEnroll("kelo_abc"), "POST", "/managed/enroll", { token: "kelo_abc" }, false],
    ["createConnection custom names", (c) => c.createConnection({ provider: "custom", values: { " my_key ": "v" } }), "POST",
      "/connections", { provider: "custom", values: { MY_KEY: "v" } }, false],
    ["patchConnection", (c) => c.patchConnection("c1", { label: "L", instructions: "I" }), "PATCH", "/connections/c1",
      { label: "L", instructions: "I" }, false],
    ["deleteConnection", (c) => c.deleteConnection("c1"), "DELETE", "/connections/c1", undefined, false],
    ["pluginCatalog", (c) => c.pluginCatalog(), "GET", "/plugins/catalog", undefined, true],
    ["previewPlugin", (c) => c.previewPlugin({ kind: "github", repo: "o/r" }), "POST", "/plugins/preview",
      { source: { kind: "github", repo: "o/r" } }, true],
    ["installPlugin plain", (c) => c.installPlugin({ source: { kind: "local", path: "/p" } }), "POST", "/plugins",
      { source: { kind: "local", path: "/p" } }, true],
    ["installPlugin accepting a scan", (c) => c.installPlugin({ source: { kind: "marketplace" }, catalogId: "c", acceptScan: "h" }),
      "POST", "/plugins", { source: { kind: "marketplace" }, catalogId: "c", acceptScan: "h" }, true],
    ["patchPlugin", (c) => c.patchPlugin("p1", "disabled"), "PATCH", "/plugins/p1", { status: "disabled" }, false],
    ["setSkillEnabled with spaces and slashes", (c) => c.setSkillEnabled("p1", "crear videos/cortos", true), "PATCH",
      "/plugins/p1/skills/crear%20videos%2Fcortos", { enabled: true }, false],
    ["catalogRequirements", (c) => c.catalogRequirements("vid"), "GET", "/plugins/catalog/vid/requirements", undefined, true],
    ["addMarketplace", (c) => c.addMarketplace({ repo: "o/r" }), "POST", "/marketplaces", { repo: "o/r" }, true],
    ["refreshMarketplace sends no body", (c) => c.refreshMarketplace("m1"), "POST", "/marketplaces/m1/refresh", undefined, true],
    ["marketplaceEntries without id", (c) => c.marketplaceEntries(), "GET", "/marketplaces/entries", undefined, true],
    ["marketplaceEntries with id", (c) => c.marketplaceEntries("a b"), "GET", "/marketplaces/entries?marketplaceId=a%20b", undefined, true],
    ["relayStatus", (c) => c.relayStatus(), "GET", "/relay/status", undefined, true],
    ["relayEnroll", (c) => c.relayEnroll("t"), "POST", "/relay/enroll", { token: "t" }, true],
    ["relayDisconnect", (c) => c.relayDisconnect(), "DELETE", "/relay", undefined, true],
  ];

  it.each(cases)("%s", async (_name, call, method, path, body, timed) => {
    const r = recorder();
    await call(client(r.fetch));
    expect(r.sent).toHaveLength(1);
    const [s] = r.sent;
    expect(s.method).toBe(method);
    expect(s.url).toBe(BASE + path);
    expect(s.headers.authorization).toBe("Bearer tok");
    if (body === undefined) {
      // A request without a body carries neither a body nor a content type.
      expect(s.body).toBeUndefined();
      expect(s.headers).not.toHaveProperty("content-type");
    } else {
      expect(s.headers["content-type"]).toBe("application/json");
      expect(s.body).toEqual(body);
    }
    expect(!!s.signal).toBe(timed);
  });
});

describe("errors", () => {
  it("maps a JSON refusal to its title and detail", async () => {
    const r = recorder(() =>
      Response.json({ title: "session_not_found", detail: "no existe esa sesión" }, { status: 404, statusText: "Not Found" }),
    );
    const err = await failure(client(r.fetch).session("zz"));
    expect(err).toBeInstanceOf(KernelError);
    expect([err.status, err.code, err.message]).toEqual([404, "session_not_found", "no existe esa sesión"]);
  });

  it.each([
    ["an HTML body", () => new Response("<h1>boom</h1>", { status: 500, statusText: "Internal Server Error" }), "error", "Internal Server Error"],
    ["JSON without a title", () => Response.json({ detail: "sin cupo" }, { status: 429, statusText: "Too Many Requests" }), "error", "sin cupo"],
    ["a title without detail", () => Response.json({ title: "third_party_disabled" }, { status: 403, statusText: "Forbidden" }),
      "third_party_disabled", "Forbidden"],
    ["no reason phrase at all", () => new Response("", { status: 502 }), "error", "HTTP 502"],
  ])("maps %s", async (_name, answer, code, message) => {
    const err = await failure(client(recorder(answer).fetch).models());
    expect(err).toBeInstanceOf(KernelError);
    expect([err.code, err.message]).toEqual([code, message]);
  });

  it("turns a failed send into kernel_unreachable with status 0", async () => {
    const fetch = (async () => {
      throw new TypeError("fetch failed");
    }) as typeof globalThis.fetch;
    const err = await failure(client(fetch).putLang("es"));
    expect([err.status, err.code, err.message]).toEqual([0, "kernel_unreachable", "no pude hablar con el kernel — ¿está corriendo?"]);
  });

  it("turns the time limit into kernel_timeout", async () => {
    // A kernel that never answers: the request only ends when its signal aborts it.
    const fetch = ((_url: string, init: RequestInit) =>
      new Promise((_resolve, reject) => {
        init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      })) as unknown as typeof globalThis.fetch;
    const err = await failure(client(fetch).req("GET", "/slow", undefined, { timeoutMs: 5 }));
    expect([err.status, err.code, err.message]).toEqual([
      0,
      "kernel_timeout",
      "el motor no respondió a tiempo — cierra y reabre Kelo Code si sigue así",
    ]);
  });

  it("stops timing once the response head has arrived", async () => {
    // The head comes at once and the body trickles in later: a slow body is not a hung kernel.
    let seen: AbortSignal | null | undefined;
    const fetch = (async (_url: string, init: RequestInit) => {
      seen = init.signal;
      const body = new ReadableStream({
        async start(ctrl) {
          await new Promise((r) => setTimeout(r, 60));
          ctrl.enqueue(new TextEncoder().encode('{"ok":true}'));
          ctrl.close();
        },
      });
      return new Response(body, { status: 200 });
    }) as unknown as typeof globalThis.fetch;
    await expect(client(fetch).req("GET", "/x", undefined, { timeoutMs: 10 })).resolves.toEqual({ ok: true });
    expect(seen?.aborted).toBe(false);
  });

  it("lets a success without JSON fail with the JSON reader's own error", async () => {
    const err = await failure(client(recorder(() => new Response("ok", { status: 200 })).fetch).stopAll());
    expect(err).toBeInstanceOf(SyntaxError);
  });

  it("swallows connectCancel failures", async () => {
    const r = recorder(() => Response.json({ title: "gone" }, { status: 404 }));
    await expect(client(r.fetch).connectCancel("j1")).resolves.toBeUndefined();
    expect(r.sent[0]).toMatchObject({ method: "DELETE", url: BASE + "/accounts/connect/j1" });
  });
});

describe("raw-body operations", () => {
  it("uploads a nameless file as 'archivo' and reports the browser's media type", async () => {
    const r = recorder(() => Response.json({ path: "/k/a1", name: "archivo", mime: "application/octet-stream" }));
    const c = client(r.fetch);
    const typed = await c.uploadAttachment(new Blob(["abc"], { type: "image/png" }));
    expect(r.sent[0].url).toBe(BASE + "/attachments?name=archivo");
    expect(r.sent[0].headers["content-type"]).toBe("image/png");
    expect(typed.mime).toBe("image/png");

    const untyped = await c.uploadAttachment(new File(["x"], "mi foto #1.bin"));
    expect(r.sent[1].url).toBe(BASE + "/attachments?name=mi%20foto%20%231.bin");
    expect(r.sent[1].headers).not.toHaveProperty("content-type");
    expect(untyped).not.toHaveProperty("mime");
  });

  it("sends the UI language with transcription and speech", async () => {
    const r = recorder(() => Response.json({ text: "hola" }));
    const c = client(r.fetch, { lang: () => "es" });
    await expect(c.transcribe(new Uint8Array([1, 2]))).resolves.toEqual({ text: "hola" });
    await c.ttsBlob("hola");
    await c.ttsWav("hola");
    expect(r.sent.map((s) => s.url)).toEqual([
      BASE + "/voice/transcribe?language=es",
      BASE + "/voice/tts?lang=es",
      BASE + "/voice/tts?format=wav&lang=es",
    ]);
    expect(r.sent[1]).toMatchObject({ body: { text: "hola" }, headers: { "content-type": "application/json" } });
  });

  it.each([
    ["uploadAttachment", (c: KernelClient) => c.uploadAttachment(new Blob(["x"])), "attach_failed", "no pude subir el archivo"],
    ["transcribe", (c: KernelClient) => c.transcribe(new Uint8Array()), "stt_failed", "no pude transcribir el audio"],
    ["ttsBlob", (c: KernelClient) => c.ttsBlob("x"), "tts_failed", "no pude sintetizar la voz"],
    ["ttsWav", (c: KernelClient) => c.ttsWav("x"), "tts_failed", "no pude sintetizar la voz"],
  ])("%s refuses with its own code, the detail or its fallback", async (_n, call, code, fallback) => {
    const withDetail = await failure(call(client(recorder(() => Response.json({ title: "x", detail: "clave inválida" }, { status: 400 })).fetch)));
    expect([withDetail.status, withDetail.code, withDetail.message]).toEqual([400, code, "clave inválida"]);
    const bare = await failure(call(client(recorder(() => new Response("nope", { status: 502 })).fetch)));
    expect([bare.status, bare.code, bare.message]).toEqual([502, code, fallback]);
  });

  it("lets a failure to send stay the platform's own error", async () => {
    const fetch = (async () => {
      throw new TypeError("fetch failed");
    }) as typeof globalThis.fetch;
    const err = await failure(client(fetch).ttsWav("x"));
    expect(err).toBeInstanceOf(TypeError);
  });
});

describe("events", () => {
  class FakeSource implements EventSourceLike {
    static all: FakeSource[] = [];
    listeners = new Map<string, ((ev: MessageEvent) => void)[]>();
    closed = false;
    constructor(readonly url: string) {
      FakeSource.all.push(this);
    }
    static get last(): FakeSource {
      return FakeSource.all[FakeSource.all.length - 1];
    }
    addEventListener(type: string, l: (ev: MessageEvent) => void) {
      this.listeners.set(type, [...(this.listeners.get(type) ?? []), l]);
    }
    close() {
      this.closed = true;
    }
    emit(type: string, data: string) {
      for (const l of this.listeners.get(type) ?? []) l(new MessageEvent(type, { data }));
    }
  }
  const c = (fetch = recorder().fetch) => {
    FakeSource.all = [];
    return client(fetch, { EventSource: FakeSource });
  };

  it("serves every subscription of a client from one connection that carries only the token", () => {
    const k = c();
    k.events({}, () => {});
    k.events({ since: 7, types: ["turn.started", "message.delta"], session: "s 1" }, () => {});
    k.events({ session: "", types: [] }, () => {});
    expect(FakeSource.all.map((s) => s.url)).toEqual([`${BASE}/events?token=tok`]);
    expect(k.eventConnections).toBe(1);
    // Another client (another page) has its own.
    c().events({}, () => {});
    expect(FakeSource.all).toHaveLength(1);
  });

  it("listens to every event type on the one connection", () => {
    c().events({ types: ["turn.started"] }, () => {});
    expect([...FakeSource.last.listeners.keys()]).toEqual(expect.arrayContaining([...EVENT_TYPES]));
    expect(EVENT_TYPES).toHaveLength(34);
  });

  it("delivers parsed envelopes of the filter's types only, nothing for an empty list, skips garbage and stops after close", () => {
    const k = c();
    const got: unknown[] = [];
    const none: unknown[] = [];
    const close = k.events({ types: ["turn.started"] }, (e) => got.push(e));
    const closeNone = k.events({ types: [] }, (e) => none.push(e));
    const src = FakeSource.last;
    src.emit("turn.started", '{"seq":1,"ts":2,"type":"turn.started","payload":{"input":{"text":"hola"}}}');
    src.emit("message.delta", '{"seq":2,"type":"message.delta"}');
    src.emit("turn.started", "{not json");
    close();
    closeNone();
    src.emit("turn.started", '{"seq":3,"type":"turn.started"}');
    expect(got).toEqual([{ seq: 1, ts: 2, type: "turn.started", payload: { input: { text: "hola" } } }]);
    expect(none).toEqual([]);
    // The last subscription gone, the connection goes too.
    expect(src.closed).toBe(true);
    expect(k.eventConnections).toBe(0);
  });

  it("reads a replaying subscription's history from the session's export, with the client's token", async () => {
    const history = [{ seq: 1, ts: 0, sessionId: "s1", type: "turn.started", payload: {} }];
    const r = recorder(() => Response.json({ events: history }));
    const got: unknown[] = [];
    c(r.fetch).events({ session: "s1", since: 0 }, (e) => got.push(e));
    FakeSource.last.emit("open", "");
    await expect.poll(() => got).toEqual(history);
    expect(r.sent.map((s) => [s.method, s.url, s.headers.authorization])).toEqual([["GET", `${BASE}/sessions/s1/export`, "Bearer tok"]]);
  });
});

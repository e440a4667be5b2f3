// The central session against a small HTTP service started here, speaking the service's sign-in
// contract, failures included.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import {
  CENTRAL_SESSION_KEY,
  checkSession,
  currentOwner,
  loadSession,
  registerCompany,
  roleLabel,
  setPassword,
  signIn,
  signOut,
  tokenSignIn,
  type CentralSession,
} from "./session";

class MemoryStorage {
  private m = new Map<string, string>();
  getItem(k: string) {
    return this.m.has(k) ? this.m.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, String(v));
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
  clear() {
    this.m.clear();
  }
}
const storage = new MemoryStorage();
(globalThis as { localStorage?: unknown }).localStorage = storage;

type Seen = { method: string; path: string; auth?: string; body: unknown };
type Reply = { status: number; body: string };

let server: Server;
let base: string;
const seen: Seen[] = [];
// Per-path answers; each test sets what the service says.
let replies: Record<string, Reply> = {};

const json = (status: number, body: unknown): Reply => ({ status, body: JSON.stringify(body) });

beforeAll(async () => {
  server = createServer((req: IncomingMessage, res: ServerResponse) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      seen.push({ method: req.method!, path: req.url!, auth: req.headers.authorization, body: raw ? JSON.parse(raw) : undefined });
      const reply = replies[`${req.method} ${req.url}`] ?? json(404, { error: "no route" });
      res.writeHead(reply.status, { "content-type": "application/json" }).end(reply.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  setLang("es");
  storage.clear();
  seen.length = 0;
  replies = {};
});

const stored = () => JSON.parse(storage.getItem(CENTRAL_SESSION_KEY)!) as CentralSession;

describe("signing in", () => {
  it("stores the session with a normalised email and the typed email as name fallback", async () => {
    replies["POST /auth/login"] = json(200, { sessionToken: "st1", role: "org_admin", orgId: "o1" });
    const s = await signIn("  Ana.Perez@Example.COM ", "pw", base);
    expect(seen[0]).toMatchObject({ body: { email: "  Ana.Perez@Example.COM ", password: "pw" }, auth: undefined });
    const expected = { token: "st1", role: "org_admin", name: "Ana.Perez@Example.COM", email: "ana.perez@example.com", orgId: "o1", url: base };
    expect(s).toEqual(expected);
    expect(stored()).toEqual(expected);
    expect(currentOwner()).toBe("ana.perez@example.com");
    expect(JSON.stringify(stored())).not.toContain("pw");
  });

  it.each([
    ["the service's error text", json(401, { error: "contraseña incorrecta" }), "contraseña incorrecta"],
    ["the fallback without an error text", json(500, { detail: "x" }), "no se pudo entrar"],
    ["the fallback for a body that is not JSON", { status: 502, body: "<html>bad gateway</html>" }, "no se pudo entrar"],
    ["the fallback for a success that is not JSON", { status: 200, body: "ok" }, "no se pudo entrar"],
  ])("fails with %s and stores nothing", async (_n, reply, message) => {
    replies["POST /auth/login"] = reply;
    await expect(signIn("a@b.c", "pw", base)).rejects.toThrow(message);
    expect(loadSession()).toBeNull();
  });

  it("token sign-in returns mustSetPassword without storing it, and leaves the email empty until checked", async () => {
    replies["POST /auth/token-login"] = json(200, { sessionToken: "st2", role: "member", mustSetPassword: true });
    const { session, mustSetPassword } = await tokenSignIn("kelo_tok", base);
    expect(seen[0].body).toEqual({ token: "kelo_tok" });
    expect(mustSetPassword).toBe(true);
    expect(session).toMatchObject({ name: "", email: "", orgId: null });
    expect(stored()).not.toHaveProperty("mustSetPassword");
    expect(currentOwner()).toBe("");

    replies["GET /auth/me"] = json(200, { email: "Bea@Example.com" });
    const checked = await checkSession();
    expect(seen[1]).toMatchObject({ method: "GET", auth: "Bearer st2" });
    expect(checked?.email).toBe("bea@example.com");
    expect(stored().email).toBe("bea@example.com");
  });

  it("registers a company with the admin's email", async () => {
    replies["POST /auth/register"] = json(200, { sessionToken: "st3", role: "org_owner", orgId: "o9" });
    const form = { inviteCode: "KELO-1", company: { name: "Acme" }, admin: { name: "Ana", email: " Ana@Acme.io ", password: "pw" } };
    const s = await registerCompany(form, base);
    expect(seen[0].body).toEqual(form);
    expect(s).toMatchObject({ name: "Ana@Acme.io", email: "ana@acme.io", role: "org_owner", url: base });
  });
});

describe("an existing session", () => {
  const session: CentralSession = { token: "st", role: "member", name: "Ana", email: "ana@x.io", orgId: null, url: "" };
  const store = (s: Partial<CentralSession> = {}) => storage.setItem(CENTRAL_SESSION_KEY, JSON.stringify({ ...session, url: base, ...s }));

  it("treats a stored value that is not JSON as no session and leaves it in place", async () => {
    storage.setItem(CENTRAL_SESSION_KEY, "{oops");
    expect(loadSession()).toBeNull();
    expect(currentOwner()).toBe("local");
    expect(await checkSession()).toBeNull();
    expect(storage.getItem(CENTRAL_SESSION_KEY)).toBe("{oops");
    expect(seen).toEqual([]);
  });

  it("is ended by a refused check", async () => {
    store();
    replies["GET /auth/me"] = json(401, { error: "expired" });
    expect(await checkSession()).toBeNull();
    expect(loadSession()).toBeNull();
  });

  it("survives a check when the service is unreachable", async () => {
    store({ url: "http://127.0.0.1:9" });
    expect(await checkSession()).toMatchObject({ token: "st" });
    expect(loadSession()).not.toBeNull();
  });

  it("sets the password against the session's own URL, with its token", async () => {
    store();
    replies["POST /auth/password"] = json(200, { ok: true });
    await setPassword("nueva");
    expect(seen[0]).toMatchObject({ path: "/auth/password", auth: "Bearer st", body: { password: "nueva" } });
    replies["POST /auth/password"] = json(400, {});
    await expect(setPassword("x")).rejects.toThrow("no se pudo guardar");
  });

  it("refuses to set a password without a session", async () => {
    await expect(setPassword("x")).rejects.toThrow("sesión inválida");
    expect(seen).toEqual([]);
  });

  it("signs out locally at once and tells the service", async () => {
    store();
    replies["POST /auth/logout"] = json(500, {});
    signOut();
    expect(loadSession()).toBeNull();
    await expect.poll(() => seen.map((s) => `${s.method} ${s.path} ${s.auth}`)).toEqual(["POST /auth/logout Bearer st"]);
  });
});

it.each([
  ["super", "dueño"],
  ["org_owner", "Super Admin"],
  ["org_admin", "Admin"],
  ["org_viewer", "Manager"],
  ["member", "miembro"],
  ["anything", "miembro"],
])("labels the role %s as %s", (role, label) => {
  expect(roleLabel(role)).toBe(label);
});

it("labels roles in English in an English UI", () => {
  setLang("en");
  expect(["super", "org_owner", "member"].map(roleLabel)).toEqual(["owner", "Super Admin", "member"]);
});

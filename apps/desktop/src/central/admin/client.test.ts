// The administration client against a small HTTP service started here: where requests go, how
// ids and the company ride in the address, and which message a failure carries.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { CENTRAL_SESSION_KEY } from "../session";
import { AdminClient } from "./client";

const store = new Map<string, string>();
(globalThis as { localStorage?: unknown }).localStorage = {
  getItem: (k: string) => store.get(k) ?? null,
  setItem: (k: string, v: string) => void store.set(k, v),
  removeItem: (k: string) => void store.delete(k),
};

let server: Server;
let base: string;
const seen: { method: string; url: string; auth?: string; body?: unknown }[] = [];
let reply: { status: number; body: string } = { status: 200, body: "{}" };

beforeAll(async () => {
  server = createServer((req, res) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => {
      seen.push({ method: req.method!, url: req.url!, auth: req.headers.authorization, body: raw ? JSON.parse(raw) : undefined });
      res.writeHead(reply.status, { "content-type": "application/json" }).end(reply.body);
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  setLang("es");
  seen.length = 0;
  reply = { status: 200, body: "{}" };
  store.set(CENTRAL_SESSION_KEY, JSON.stringify({ token: "st", role: "super", name: "Dueño", email: "d@x.com", orgId: null, url: base + "/" }));
});

describe("admin client", () => {
  it("refuses to exist without a central session", () => {
    store.clear();
    expect(() => new AdminClient()).toThrow("sin sesión Kelo");
  });

  it("sends the session's token and encodes every id it puts into a path", async () => {
    const c = new AdminClient();
    await c.deletePerson("a/b?c");
    await c.deleteSecret("API_KEY", "p#1");
    await c.revokeInvitation("../super");
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      "DELETE /admin/person/a%2Fb%3Fc",
      "DELETE /admin/secrets/API_KEY?personId=p%231",
      "DELETE /super/invites/..%2Fsuper",
    ]);
    expect(seen[0].auth).toBe("Bearer st");
  });

  it("names the company on every request when viewing another one", async () => {
    const c = new AdminClient("org 7");
    await c.overview();
    await c.deleteSecret("X", "p1");
    expect(seen.map((s) => s.url)).toEqual(["/admin/overview?org=org%207", "/admin/secrets/X?personId=p1&org=org%207"]);
  });

  it("sends the bodies the service reads", async () => {
    const c = new AdminClient();
    await c.createCompany({ name: "ACME", billingMode: "interno", adminEmail: "a@acme.com" });
    await c.ledger("o1", "ajuste", -5);
    await c.createInvitation("");
    expect(seen.map((s) => s.body)).toEqual([
      { name: "ACME", kind: "empresa", billingMode: "interno", segment: "lab", adminEmail: "a@acme.com" },
      { kind: "ajuste", amountUsd: -5, memo: "panel dueño" },
      {},
    ]);
  });

  it.each([
    ["the error text", { status: 403, body: '{"error":"sin permiso","detail":"d"}' }, "sin permiso"],
    ["the detail without an error", { status: 400, body: '{"title":"bad","detail":"id malformado"}' }, "id malformado"],
    ["the status for a body that is not JSON", { status: 502, body: "<html>" }, "error 502"],
  ])("fails with %s", async (_n, r, message) => {
    reply = r;
    await expect(new AdminClient().overview()).rejects.toThrow(message);
  });

  it("reports a service that does not answer", async () => {
    store.set(CENTRAL_SESSION_KEY, JSON.stringify({ token: "st", role: "super", name: "", email: "", orgId: null, url: "http://127.0.0.1:9" }));
    await expect(new AdminClient().overview()).rejects.toThrow("no pude hablar con el central");
  });
});

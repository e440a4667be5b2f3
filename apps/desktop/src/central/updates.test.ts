// The plain feed reading and the relay token request against a small HTTP service started here.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { requestEnrollToken, type CentralSession } from "./session";
import { feedVersion } from "./updates";

let reply: { status: number; body: string; delayMs?: number } = { status: 200, body: "{}" };
const seen: { method?: string; path?: string; auth?: string }[] = [];
let server: Server;
let base = "";

beforeAll(async () => {
  server = createServer((req, res) => {
    seen.push({ method: req.method, path: req.url, auth: req.headers.authorization });
    setTimeout(() => {
      res.writeHead(reply.status, { "content-type": "application/json" });
      res.end(reply.body);
    }, reply.delayMs ?? 0);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  setLang("es");
  seen.length = 0;
});

describe("update feed", () => {
  it("reads the version of latest.json under the update base", async () => {
    reply = { status: 200, body: JSON.stringify({ version: "0.16.0", platforms: {} }) };
    expect(await feedVersion(base + "/updates")).toBe("0.16.0");
    expect(seen[0]).toMatchObject({ method: "GET", path: "/updates/latest.json" });
  });

  it.each([
    [{ status: 404, body: "{}" }, "el servidor de actualizaciones respondió 404"],
    [{ status: 200, body: "<html>" }, "el servidor de actualizaciones no respondió un feed válido"],
    [{ status: 200, body: "{}", delayMs: 300 }, "no pude conectar con el servidor de actualizaciones"],
  ])("a feed that cannot be read says why (%j)", async (r, message) => {
    reply = r;
    await expect(feedVersion(base + "/updates", 100)).rejects.toThrow(message);
  });

  it("a feed without a version names none", async () => {
    reply = { status: 200, body: JSON.stringify({ version: 16 }) };
    expect(await feedVersion(base + "/updates")).toBeNull();
  });
});

describe("relay enrolment token", () => {
  const session = (): CentralSession => ({ token: "sess", role: "member", name: "Ana", email: "ana@x", orgId: null, url: base });

  it("asks with the session's token and answers the one-use token", async () => {
    reply = { status: 200, body: JSON.stringify({ enrollToken: "kelo_abc" }) };
    expect(await requestEnrollToken(session())).toBe("kelo_abc");
    expect(seen[0]).toEqual({ method: "POST", path: "/me/enroll-token", auth: "Bearer sess" });
  });

  it.each([
    [{ status: 403, body: JSON.stringify({ error: "tu empresa gestiona este equipo" }) }, "tu empresa gestiona este equipo"],
    [{ status: 200, body: JSON.stringify({}) }, "no pude obtener el token"],
  ])("fails with the service's words or the fallback (%j)", async (r, message) => {
    reply = r;
    await expect(requestEnrollToken(session())).rejects.toThrow(message);
  });
});

// The address a browser reaches Kelo at in browser mode, as the central service will serve it:
// the built web UI under /app/, and every other path the central service's. The page therefore
// takes this origin for the central's base URL, as it does when the service serves it.
//
// The service's relay (/machine/{id}/…) is not built yet, so this front stands in for it: it
// checks the central session (bearer or `token` query) with the service, forwards the request to
// the kernel linked to that machine with the kernel's own token, streams the answer (event streams
// included), and marks linked machines online in /me/machines. Unlinking a machine makes the
// relay answer as for a machine that went offline. Once the service relays, this part goes.
import { existsSync, readFileSync, statSync } from "node:fs";
import { createServer, request as httpRequest, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { DIST_DIR } from "./paths";
import { ensureDist } from "./static";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webmanifest": "application/manifest+json",
};

export const OFFLINE_DETAIL = "la máquina no está conectada";

export interface LinkedKernel {
  base: string;
  token: string;
}

export interface WebFront {
  origin: string;
  /** The page's address: /app/ */
  appUrl: string;
  /** Where every non-/app/ path goes; set once the central runs. */
  central: string;
  link(machineId: string, kernel: LinkedKernel): void;
  unlink(machineId: string): void;
  close(): Promise<void>;
}

function forward(req: IncomingMessage, res: ServerResponse, target: URL, path: string, headers: Record<string, string | string[] | undefined>) {
  const h: Record<string, string | string[] | undefined> = { ...headers, host: target.host };
  delete h.connection;
  delete h["keep-alive"];
  const upstream = httpRequest({ host: target.hostname, port: target.port, method: req.method, path, headers: h, agent: false }, (up) => {
    res.writeHead(up.statusCode ?? 502, up.headers);
    up.pipe(res);
  });
  upstream.on("error", () => req.socket.destroy());
  res.on("close", () => upstream.destroy());
  req.pipe(upstream);
}

function json(res: ServerResponse, status: number, body: unknown) {
  res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
}

export async function startWebFront(): Promise<WebFront> {
  ensureDist();
  const links = new Map<string, LinkedKernel>();
  const state = { central: "" };

  const serveApp = (path: string, res: ServerResponse) => {
    const rel = path.replace(/^\/app\/?/, "") || "index.html";
    const file = normalize(join(DIST_DIR, rel));
    if (!file.startsWith(DIST_DIR + sep) || !existsSync(file) || statSync(file).isDirectory()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(readFileSync(file));
  };

  const sessionValid = async (token: string | null) => {
    if (!token) return false;
    const r = await fetch(`${state.central}/auth/me`, { headers: { authorization: `Bearer ${token}` } });
    return r.ok;
  };

  const relay = async (req: IncomingMessage, res: ServerResponse, url: URL) => {
    const [, , rawId, ...rest] = url.pathname.split("/");
    const id = decodeURIComponent(rawId ?? "");
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? "")?.[1] ?? url.searchParams.get("token");
    if (!(await sessionValid(bearer))) return json(res, 401, { title: "unauthorized", detail: "sesión inválida" });
    const kernel = links.get(id);
    if (!kernel) return json(res, 502, { title: "machine_offline", detail: OFFLINE_DETAIL });
    const query = new URLSearchParams(url.search);
    if (query.has("token")) query.set("token", kernel.token);
    const qs = query.toString();
    const path = "/" + rest.join("/") + (qs ? `?${qs}` : "");
    forward(req, res, new URL(kernel.base), path, { ...req.headers, authorization: `Bearer ${kernel.token}` });
  };

  const machines = async (req: IncomingMessage, res: ServerResponse) => {
    const r = await fetch(`${state.central}/me/machines`, { headers: { authorization: req.headers.authorization ?? "" } });
    const body = (await r.json()) as { machines?: { id: string; online?: boolean }[] };
    if (r.ok && Array.isArray(body.machines)) for (const m of body.machines) m.online = links.has(m.id);
    json(res, r.status, body);
  };

  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://front");
    if (url.pathname === "/") return void res.writeHead(302, { location: "/app/" }).end();
    if (url.pathname === "/app" || url.pathname.startsWith("/app/")) return serveApp(url.pathname, res);
    if (url.pathname.startsWith("/machine/")) return void relay(req, res, url).catch(() => json(res, 502, { title: "relay_failed", detail: "relay" }));
    if (url.pathname === "/me/machines" && req.method === "GET") return void machines(req, res).catch(() => req.socket.destroy());
    forward(req, res, new URL(state.central), url.pathname + url.search, req.headers);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    appUrl: `${origin}/app/`,
    get central() {
      return state.central;
    },
    set central(v: string) {
      state.central = v;
    },
    link: (id, kernel) => void links.set(id, kernel),
    unlink: (id) => void links.delete(id),
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

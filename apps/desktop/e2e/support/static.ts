// Serves the built web UI (dist/) over loopback, building it first when the sources are newer.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { DESKTOP_DIR, DIST_DIR } from "./paths";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
};

function newest(path: string): number {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(st.mtimeMs, ...readdirSync(path).map((n) => newest(join(path, n))));
}

/** Builds dist/ unless it is newer than every source of the page. */
export function ensureDist(): void {
  const built = join(DIST_DIR, "index.html");
  const sources = ["src", "public", "index.html", "vite.config.ts", "package.json"].map((p) => join(DESKTOP_DIR, p));
  if (existsSync(built) && statSync(built).mtimeMs >= Math.max(...sources.filter(existsSync).map(newest))) return;
  execFileSync("npx", ["vite", "build", "--logLevel", "error"], { cwd: DESKTOP_DIR, stdio: "inherit" });
}

export interface StaticSite {
  /** e.g. http://127.0.0.1:41234 — the page's origin, to allow in the kernel's CORS list. */
  origin: string;
  url(path?: string): string;
  close(): Promise<void>;
}

export async function serveDist(root: string = DIST_DIR): Promise<StaticSite> {
  ensureDist();
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    url: (path = "/index.html") => origin + path,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// The update feed beside the central service: where it and the installers live, and the version
// it announces. The signed path reads the same feed through the host; this is the plain reading
// that works on any installation.
import { t } from "../i18n";
import { CENTRAL_BASE_URL } from "./session";

export const UPDATE_BASE_URL = CENTRAL_BASE_URL.replace(/\/+$/, "") + "/updates";
export const FEED_TIMEOUT_MS = 8000;

export const downloads = {
  linux: UPDATE_BASE_URL + "/KeloCode-linux.deb",
  windows: UPDATE_BASE_URL + "/KeloCode-win.exe",
  other: CENTRAL_BASE_URL.replace(/\/+$/, "") + "/instalar",
} as const;

/**
 * The feed's `version`, or null when it names none. Rejects with a message for the user when the
 * feed cannot be read: not reachable in time, a failure status, or not JSON.
 */
export async function feedVersion(base: string = UPDATE_BASE_URL, timeoutMs: number = FEED_TIMEOUT_MS): Promise<string | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let res: Response;
  try {
    res = await fetch(base + "/latest.json", { signal: controller.signal, cache: "no-store" });
  } catch {
    throw new Error(t("no pude conectar con el servidor de actualizaciones"));
  } finally {
    clearTimeout(timer);
  }
  if (!res.ok) throw new Error(t("el servidor de actualizaciones respondió {status}", { status: res.status }));
  let body: unknown;
  try {
    body = await res.json();
  } catch {
    throw new Error(t("el servidor de actualizaciones no respondió un feed válido"));
  }
  const version = body && typeof body === "object" ? (body as { version?: unknown }).version : undefined;
  return typeof version === "string" && version ? version : null;
}

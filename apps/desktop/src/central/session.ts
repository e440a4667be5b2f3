// The central sign-in session: the one record kept in browser storage after signing in to the
// central service, the operations that create, check and end it, and the role labels. The boot
// sequence hands `currentOwner` to the kernel client, which tags and claims sessions with it.
import { t } from "../i18n";
import { CENTRAL_BASE_URL } from "./endpoint";

export { CENTRAL_BASE_URL } from "./endpoint";

export const CENTRAL_SESSION_KEY = "k27_central_session";

export type Role = "super" | "org_owner" | "org_admin" | "org_viewer" | "member";

export interface CentralSession {
  token: string;
  role: string;
  name: string;
  email: string;
  orgId: string | null;
  url: string;
}

export interface CompanyForm {
  inviteCode: string;
  company: { name: string; employeesPlanned?: number };
  admin: { name: string; email: string; password: string };
}

/** Every failure of a central operation: `message` is what the user sees next to the action. */
export class CentralError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "CentralError";
    this.status = status;
  }
}

export function roleLabel(role: string): string {
  switch (role) {
    case "super":
      return t("dueño");
    case "org_owner":
      return "Super Admin";
    case "org_admin":
      return "Admin";
    case "org_viewer":
      return "Manager";
    default:
      return t("miembro");
  }
}

// ---- storage ----

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

/** The stored session, or null when there is none or it is not readable JSON. */
export function loadSession(): CentralSession | null {
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(CENTRAL_SESSION_KEY) ?? null;
  } catch {
    return null;
  }
  if (!raw) return null;
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== "object" || typeof (value as CentralSession).token !== "string") return null;
    return value as CentralSession;
  } catch {
    // Left in place on purpose: the next sign-in or sign-out overwrites or removes it.
    return null;
  }
}

function saveSession(session: CentralSession): void {
  try {
    storage()?.setItem(CENTRAL_SESSION_KEY, JSON.stringify(session));
  } catch {
    // Without storage the session still lives for this call's caller.
  }
}

export function clearSession(): void {
  try {
    storage()?.removeItem(CENTRAL_SESSION_KEY);
  } catch {
    // nothing stored, nothing to clear
  }
}

/** E-mail of the signed-in user, or "local" with nobody signed in. */
export function currentOwner(): string {
  const s = loadSession();
  return s ? s.email : "local";
}

// ---- transport ----

function join(base: string, path: string): string {
  return base.replace(/\/+$/, "") + path;
}

async function call(
  base: string,
  method: string,
  path: string,
  body: unknown,
  fallback: string,
  token?: string,
): Promise<Record<string, unknown>> {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["content-type"] = "application/json";
  if (token !== undefined) headers.authorization = `Bearer ${token}`;
  let res: Response;
  try {
    res = await fetch(join(base, path), { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch {
    throw new CentralError(0, fallback);
  }
  let parsed: unknown;
  try {
    parsed = await res.json();
  } catch {
    parsed = undefined;
  }
  const data = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : undefined;
  if (!res.ok) {
    const error = data?.error;
    throw new CentralError(res.status, typeof error === "string" && error ? error : fallback);
  }
  if (!data) throw new CentralError(res.status, fallback);
  return data;
}

function text(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

function sessionFrom(data: Record<string, unknown>, base: string, name: string, email: string): CentralSession {
  return {
    token: text(data.sessionToken) ?? "",
    role: text(data.role) ?? "member",
    name,
    email,
    orgId: text(data.orgId) ?? null,
    url: base,
  };
}

// ---- operations ----

export async function signIn(email: string, password: string, base: string = CENTRAL_BASE_URL): Promise<CentralSession> {
  const fallback = t("no se pudo entrar");
  const data = await call(base, "POST", "/auth/login", { email, password }, fallback);
  const typed = email.trim();
  const session = sessionFrom(data, base, text(data.name) || typed, typed.toLowerCase());
  saveSession(session);
  return session;
}

export async function tokenSignIn(
  token: string,
  base: string = CENTRAL_BASE_URL,
): Promise<{ session: CentralSession; mustSetPassword: boolean }> {
  const data = await call(base, "POST", "/auth/token-login", { token }, t("no se pudo entrar"));
  const session = sessionFrom(data, base, text(data.name) ?? "", (text(data.email) ?? "").trim().toLowerCase());
  saveSession(session);
  return { session, mustSetPassword: data.mustSetPassword === true };
}

export async function setPassword(password: string): Promise<void> {
  const session = loadSession();
  if (!session) throw new CentralError(0, t("sesión inválida"));
  await call(session.url, "POST", "/auth/password", { password }, t("no se pudo guardar"), session.token);
}

export async function registerCompany(form: CompanyForm, base: string = CENTRAL_BASE_URL): Promise<CentralSession> {
  const data = await call(base, "POST", "/auth/register", form, t("no se pudo registrar"));
  const adminEmail = form.admin.email.trim();
  const session = sessionFrom(data, base, text(data.name) || adminEmail, adminEmail.toLowerCase());
  saveSession(session);
  return session;
}

/**
 * Confirms the stored session with the service. A refusal ends it; an unreachable service never
 * signs the user out.
 */
export async function checkSession(): Promise<CentralSession | null> {
  const session = loadSession();
  if (!session) return null;
  let res: Response;
  try {
    res = await fetch(join(session.url, "/auth/me"), { headers: { authorization: `Bearer ${session.token}` } });
  } catch {
    return session;
  }
  if (!res.ok) {
    clearSession();
    return null;
  }
  if (!session.email) {
    try {
      const body: unknown = await res.json();
      const email = body && typeof body === "object" ? text((body as Record<string, unknown>).email) : undefined;
      if (email) {
        session.email = email.trim().toLowerCase();
        saveSession(session);
      }
    } catch {
      // A confirmed session without a readable body stays as it was.
    }
  }
  return session;
}

/** Ends the session locally at once; the service is told without waiting for it. */
export function signOut(): void {
  const session = loadSession();
  if (!session) return;
  fetch(join(session.url, "/auth/logout"), { method: "POST", headers: { authorization: `Bearer ${session.token}` } }).catch(
    () => undefined,
  );
  clearSession();
}

/** A one-use relay enrolment token for this machine, asked for in the signed-in user's name. */
export async function requestEnrollToken(session: CentralSession): Promise<string> {
  const fallback = t("no pude obtener el token");
  const data = await call(session.url, "POST", "/me/enroll-token", undefined, fallback, session.token);
  const token = text(data.enrollToken);
  if (!token) throw new CentralError(200, text(data.error) || fallback);
  return token;
}

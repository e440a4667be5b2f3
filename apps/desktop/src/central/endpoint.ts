// Where the central service is, and the fixed beginnings of the credentials it hands out. Every
// view that talks to the service takes its base URL from here, so that the build setting and the
// browser-mode rule live in one place.

/**
 * The central service's base URL, fixed at build time (`VITE_K27_CENTRAL_URL`). The default is
 * the reference service as it listens on a developer's machine.
 */
export const CENTRAL_BASE_URL: string = (import.meta.env?.VITE_K27_CENTRAL_URL as string | undefined) || "http://127.0.0.1:4620";

/**
 * The base URL for a page in browser mode: its own origin when it was loaded over http or https
 * (the web UI served by the central service), else the build setting. The desktop window always
 * uses the build setting: its page comes from the application itself, not from the service.
 */
export function browserCentralBase(origin: string | undefined = globalThis.location?.origin): string {
  return origin && /^https?:\/\//i.test(origin) ? origin : CENTRAL_BASE_URL;
}

// The service's settings the web UI shares; the C++ side reads the same values from
// services/common/include/k27/token_prefixes.h, and a test keeps the two equal.
/** Relay enrolment tokens and company tokens begin with this. */
export const ENROLL_TOKEN_PREFIX = "kelo_";
/** Company invitation codes begin with this (matched in upper case). */
export const INVITE_CODE_PREFIX = "KELO-";

/** A pasted enrolment token, trimmed, may be sent only when it carries the service's prefix. */
export function isEnrollToken(text: string): boolean {
  return text.trim().startsWith(ENROLL_TOKEN_PREFIX);
}

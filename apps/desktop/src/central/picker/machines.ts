// The browser-mode picker's calls: where the central service is, the signed-in user's machines,
// and the kernel client that reaches one machine through the service's relay.
import { lang } from "../../i18n";
import { KernelClient } from "../../kernel/client";
import { browserCentralBase } from "../endpoint";
import { clearSession, currentOwner, type CentralSession } from "../session";

export interface MachineRecord {
  id: string;
  personName?: string;
  hostname?: string | null;
  os?: string;
  online?: boolean;
}

/** The page's own origin when it was served over http(s) (by the central service), else the setting. */
export function resolvedBaseUrl(loc: Pick<Location, "origin"> = location): string {
  return browserCentralBase(loc.origin);
}

/** The listing was refused: the session is over and has been cleared. */
export class SignedOutError extends Error {
  constructor() {
    super("signed out");
    this.name = "SignedOutError";
  }
}

export async function listMachines(session: CentralSession, base: string, f: typeof fetch = globalThis.fetch): Promise<MachineRecord[]> {
  const res = await f(base.replace(/\/+$/, "") + "/me/machines", { headers: { authorization: `Bearer ${session.token}` } });
  if (res.status === 401) {
    clearSession();
    throw new SignedOutError();
  }
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const body: unknown = await res.json();
  const list = body && typeof body === "object" ? (body as { machines?: unknown }).machines : undefined;
  return Array.isArray(list) ? list.filter((m): m is MachineRecord => !!m && typeof (m as MachineRecord).id === "string") : [];
}

/** A kernel client on one machine through the relay, authorised by the central session's token. */
export function relayClient(base: string, machineId: string, session: CentralSession): KernelClient {
  const url = `${base.replace(/\/+$/, "")}/machine/${encodeURIComponent(machineId)}`;
  return new KernelClient(url, session.token, { owner: currentOwner, lang });
}

/** The tile of a machine's operating system. */
export function osGlyph(os: string | undefined): string {
  if (os === "win32") return "⊞";
  if (os === "darwin") return "";
  return "🐧";
}

// The administration client: every call of the company panel and the owner console, sent to the
// signed-in session's service with its token. The service owner looking at one company passes its
// id, which rides along as `org=` on every request. Ids put into paths are always encoded: they
// come from the service's answers, and a stray "/" or "?" must not turn one call into another.
import { t } from "../../i18n";
import { loadSession } from "../session";
import type {
  AuditEntry,
  CreatedCompany,
  CreatedPerson,
  Directives,
  GatewayProvider,
  Invitation,
  ModelEntry,
  ModelPolicy,
  Overview,
  PanelUser,
  PersonDetail,
  Provisioning,
  ProviderCredential,
  SuperOverview,
} from "./records";

/** A failing administration call: `message` is the service's own text, shown to the user. */
export class AdminError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "AdminError";
    this.status = status;
  }
}

export const NO_SESSION_MESSAGE = "sin sesión Kelo";

const seg = encodeURIComponent;

type Body = Record<string, unknown>;

export interface NoteAnswer {
  note?: string;
}

export class AdminClient {
  private readonly base: string;
  private readonly token: string;
  private readonly org: string | undefined;
  private readonly fetchImpl: typeof fetch | undefined;

  /** Throws `sin sesión Kelo` without a stored central session. */
  constructor(org?: string, options: { fetch?: typeof fetch } = {}) {
    const session = loadSession();
    if (!session) throw new AdminError(0, NO_SESSION_MESSAGE);
    this.base = session.url.replace(/\/+$/, "");
    this.token = session.token;
    this.org = org;
    this.fetchImpl = options.fetch;
  }

  /** The address of a request: the path, and the company of this client when it names one. */
  url(path: string): string {
    if (this.org === undefined) return this.base + path;
    return `${this.base}${path}${path.includes("?") ? "&" : "?"}org=${seg(this.org)}`;
  }

  async req<T>(method: string, path: string, body?: Body): Promise<T> {
    const headers: Record<string, string> = { authorization: `Bearer ${this.token}` };
    if (body !== undefined) headers["content-type"] = "application/json";
    const f = this.fetchImpl ?? globalThis.fetch;
    let res: Response;
    try {
      res = await f(this.url(path), { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    } catch {
      throw new AdminError(0, t("no pude hablar con el central"));
    }
    let data: unknown;
    try {
      data = await res.json();
    } catch {
      data = {};
    }
    const record = data && typeof data === "object" ? (data as Body) : {};
    if (!res.ok) {
      const message = [record.error, record.detail].find((v) => typeof v === "string" && v !== "") as string | undefined;
      throw new AdminError(res.status, message ?? `error ${res.status}`);
    }
    return data as T;
  }

  // ---- company panel ----

  overview = () => this.req<Overview>("GET", "/admin/overview");
  createPerson = (p: { name: string; email: string; accessMode: "metered" | "subscription"; panelRole: string }) =>
    this.req<CreatedPerson>("POST", "/admin/person", p);
  personDetail = (id: string) => this.req<PersonDetail>("GET", `/admin/person/${seg(id)}`);
  deletePerson = (id: string) => this.req<unknown>("DELETE", `/admin/person/${seg(id)}`);
  enrollToken = (id: string) => this.req<{ enrollToken?: string }>("POST", `/admin/person/${seg(id)}/enroll-token`);
  setPrivacy = (id: string, level: string) => this.req<NoteAnswer>("POST", `/admin/person/${seg(id)}/privacy`, { level });
  setFullTrust = (id: string, on: boolean) => this.req<unknown>("POST", `/admin/person/${seg(id)}/full-trust`, { on });
  report = (id: string, days = 7) => this.req<{ report?: string }>("POST", `/admin/person/${seg(id)}/report`, { days });
  personCredentials = (id: string) =>
    this.req<{ credentials?: ProviderCredential[] }>("GET", `/admin/person/${seg(id)}/credentials`);
  setPersonCredential = (id: string, provider: string, apiKey: string) =>
    this.req<NoteAnswer>("PUT", `/admin/person/${seg(id)}/credentials`, { provider, apiKey });
  deletePersonCredential = (id: string, provider: string) =>
    this.req<NoteAnswer>("DELETE", `/admin/person/${seg(id)}/credentials/${seg(provider)}`);
  modelCatalog = () => this.req<{ models?: ModelEntry[] }>("GET", "/admin/models-catalog");
  modelPolicy = (id: string) => this.req<ModelPolicy>("GET", `/admin/person/${seg(id)}/models`);
  saveModelPolicy = (id: string, policy: ModelPolicy) => this.req<NoteAnswer>("PUT", `/admin/person/${seg(id)}/models`, { ...policy });
  directives = (id: string) => this.req<Directives>("GET", `/admin/person/${seg(id)}/directives`);
  saveDirectives = (id: string, d: Directives) => this.req<NoteAnswer>("PUT", `/admin/person/${seg(id)}/directives`, { ...d });
  provisioning = () => this.req<Provisioning>("GET", "/admin/provisioning");
  setCompanyCredential = (provider: string, apiKey: string) => this.req<NoteAnswer>("PUT", "/admin/credentials", { provider, apiKey });
  deleteCompanyCredential = (provider: string) => this.req<NoteAnswer>("DELETE", `/admin/credentials/${seg(provider)}`);
  setSecret = (name: string, value: string, personId?: string) =>
    this.req<NoteAnswer>("PUT", "/admin/secrets", personId ? { name, value, personId } : { name, value });
  deleteSecret = (name: string, personId?: string | null) =>
    this.req<unknown>("DELETE", `/admin/secrets/${seg(name)}${personId ? `?personId=${seg(personId)}` : ""}`);
  panelUsers = () => this.req<{ users?: PanelUser[] }>("GET", "/admin/panel-users");
  invitePanelUser = (u: { name: string; email: string; role: string }) => this.req<unknown>("POST", "/admin/panel-users", u);
  setPanelRole = (id: string, role: string) => this.req<unknown>("PUT", `/admin/panel-users/${seg(id)}`, { role });
  removePanelUser = (id: string) => this.req<unknown>("DELETE", `/admin/panel-users/${seg(id)}`);
  revokeKey = (id: string) => this.req<unknown>("POST", `/admin/key/${seg(id)}/revoke`);
  setCaps = (id: string, capMonthUsd: number, capDayUsd: number) =>
    this.req<unknown>("POST", `/admin/key/${seg(id)}/caps`, { capMonthUsd, capDayUsd });
  stopMachine = (id: string) => this.req<unknown>("POST", `/admin/machine/${seg(id)}/stop`);

  // ---- owner console ----

  superOverview = () => this.req<SuperOverview>("GET", "/super/overview");
  createCompany = (c: { name: string; billingMode: "prepago" | "interno"; adminEmail: string; adminName?: string }) =>
    this.req<CreatedCompany>("POST", "/super/org", {
      name: c.name,
      kind: "empresa",
      billingMode: c.billingMode,
      segment: c.billingMode === "prepago" ? "retail" : "lab",
      adminEmail: c.adminEmail,
      ...(c.adminName ? { adminName: c.adminName } : {}),
    });
  setCompanyStatus = (id: string, status: "active" | "suspended") => this.req<unknown>("POST", `/super/org/${seg(id)}/status`, { status });
  rotateKey = (id: string) => this.req<{ adminKey?: string }>("POST", `/super/org/${seg(id)}/rotate-key`);
  ledger = (id: string, kind: string, amountUsd: number) =>
    this.req<{ balance?: number | null }>("POST", `/super/org/${seg(id)}/ledger`, { kind, amountUsd, memo: "panel dueño" });
  audit = () => this.req<AuditEntry[]>("GET", "/super/audit");
  createInvitation = (note: string) => this.req<{ code?: string }>("POST", "/super/invites", note ? { note } : {});
  invitations = () => this.req<{ invites?: Invitation[] }>("GET", "/super/invites");
  revokeInvitation = (id: string) => this.req<unknown>("DELETE", `/super/invites/${seg(id)}`);
  gatewayProviders = () => this.req<{ providers?: GatewayProvider[] }>("GET", "/super/providers");
  linkProvider = (provider: string, apiKey: string) => this.req<unknown>("POST", `/super/providers/${seg(provider)}`, { apiKey });
}

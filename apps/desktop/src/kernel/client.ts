// The one object through which views talk to a kernel: bound to a base URL and a bearer token,
// one method per kernel operation, no cache, no queue, no retry, and the page's one event stream.
// `fetch` and the event source are injectable so tests can point the client at anything.
import {
  ATTACH_FAILED_MESSAGE,
  KERNEL_TIMEOUT_MESSAGE,
  KERNEL_UNREACHABLE_MESSAGE,
  KernelError,
  STT_FAILED_MESSAGE,
  TTS_FAILED_MESSAGE,
} from "./errors";
import { EventStream, type EventFilter, type EventHandler, type EventSourceFactory, type SubscribeOptions } from "./events";
import {
  CUSTOM_PROVIDER_ID,
  type Account,
  type AccountKind,
  type AccountWindow,
  type ApprovalDecision,
  type AttachmentRef,
  type CatalogPlugin,
  type ClaimAnswer,
  type ConnectJob,
  type Connection,
  type Effort,
  type Engine,
  type EnrollAnswer,
  type InstallJob,
  type Language,
  type Marketplace,
  type MarketplaceEntry,
  type ModelsAnswer,
  type PermissionPreset,
  type Plugin,
  type PluginPreview,
  type PluginSkill,
  type PluginSource,
  type PolicyAnswer,
  type PutPolicyAnswer,
  type RelayStatus,
  type RequirementCheck,
  type SandboxAnswer,
  type Session,
  type SessionExport,
  type SetupStatus,
  type StartTurnAnswer,
  type TerminalSnapshot,
  type ToolProvider,
  type TranscribeAnswer,
  type TurnOrigin,
  type UsageSummary,
  type VoiceStatus,
} from "./records";

export const KERNEL_BASE_URL = "http://127.0.0.1:4618";

export interface KernelClientOptions {
  fetch?: typeof fetch;
  EventSource?: EventSourceFactory;
  /** Who new sessions belong to; the page passes the signed-in central user. "local" when absent. */
  owner?: () => string;
  /** The language of transcription and speech; the page passes the UI's. Spanish when absent. */
  lang?: () => Language;
  /** Waits between attempts to read a session's history for a replaying subscription. */
  sleep?: (ms: number) => Promise<void>;
}

export interface RequestOptions {
  /** Time allowed until the response head; none when absent. */
  timeoutMs?: number;
}

export interface CreateSessionFields {
  routeText: string;
  cwd: string;
  title: string;
  model?: string;
  effort?: Effort;
}

export interface ConnectRequest {
  engine: Engine;
  label: string;
  kind: AccountKind;
  apiKey?: string;
}

export interface CreateConnectionRequest {
  provider: string;
  label?: string;
  values: Record<string, string>;
  instructions?: string;
}

export interface InstallPluginRequest {
  source: PluginSource;
  catalogId?: string;
  acceptScan?: string;
}

/** A file to upload: a File, or any blob that may carry a name. */
export type UploadFile = Blob & { name?: string };

const seg = encodeURIComponent;


async function readJson(res: Response): Promise<Record<string, unknown> | undefined> {
  try {
    const v: unknown = await res.json();
    return v && typeof v === "object" ? (v as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

function nonEmptyText(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

// Some servers send no reason phrase; an empty red box would hide that anything failed.
function statusText(res: Response): string {
  return res.statusText || `HTTP ${res.status}`;
}

export class KernelClient {
  readonly base: string;
  private readonly token: string;
  private readonly fetchImpl?: typeof fetch;
  private readonly owner: () => string;
  private readonly lang: () => Language;
  private readonly stream: EventStream;

  constructor(base: string, token: string, options: KernelClientOptions = {}) {
    this.base = base.replace(/\/+$/, "");
    this.token = token;
    this.fetchImpl = options.fetch;
    this.owner = options.owner ?? (() => "local");
    this.lang = options.lang ?? (() => "es");
    this.stream = new EventStream(this, { EventSource: options.EventSource, sleep: options.sleep });
  }

  authToken(): string {
    return this.token;
  }

  private fetch(url: string, init: RequestInit): Promise<Response> {
    // Resolved per call, so a fetch installed after construction (tests, polyfills) is used.
    const f = this.fetchImpl ?? globalThis.fetch;
    return f(url, init);
  }

  // ---- transport ----

  async req<T = unknown>(method: string, path: string, body?: unknown, options: RequestOptions = {}): Promise<T> {
    const headers: Record<string, string> = { authorization: `Bearer ${this.token}` };
    const init: RequestInit = { method, headers };
    if (body !== undefined) {
      headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let controller: AbortController | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (options.timeoutMs !== undefined) {
      controller = new AbortController();
      init.signal = controller.signal;
      const c = controller;
      timer = setTimeout(() => c.abort(), options.timeoutMs);
    }
    let res: Response;
    try {
      res = await this.fetch(this.base + path, init);
    } catch (e) {
      if (controller?.signal.aborted) throw new KernelError(0, "kernel_timeout", KERNEL_TIMEOUT_MESSAGE);
      throw new KernelError(0, "kernel_unreachable", KERNEL_UNREACHABLE_MESSAGE);
    } finally {
      // The limit covers the wait for the response head only; a long body is not a hung kernel.
      clearTimeout(timer);
    }
    if (!res.ok) {
      const data = await readJson(res);
      const code = nonEmptyText(data?.title) ?? "error";
      throw new KernelError(res.status, code, nonEmptyText(data?.detail) ?? statusText(res));
    }
    return (await res.json()) as T;
  }

  /** Raw-body requests: no time limit, and a failure to send stays the platform's own error. */
  private async raw(
    path: string,
    body: BodyInit,
    contentType: string | undefined,
    code: string,
    fallback: string,
    signal?: AbortSignal,
  ): Promise<Response> {
    const headers: Record<string, string> = { authorization: `Bearer ${this.token}` };
    if (contentType) headers["content-type"] = contentType;
    const res = await this.fetch(this.base + path, { method: "POST", headers, body, signal });
    if (!res.ok) {
      const data = await readJson(res);
      throw new KernelError(res.status, code, nonEmptyText(data?.detail) ?? fallback);
    }
    return res;
  }

  // ---- event subscription ----

  /**
   * Subscribes to the kernel's events; the returned function ends the subscription. Every
   * subscription of this client shares one connection; one with `since` gets the session's
   * history first; `options.onHistoryError` hears of a history that could not be loaded.
   */
  events(filter: EventFilter, handler: EventHandler, options?: SubscribeOptions): () => void {
    return this.stream.events(filter, handler, options);
  }

  /** How many event-stream connections this client holds: one at most. */
  get eventConnections(): number {
    return this.stream.connections;
  }

  // ---- setup and language ----

  setupStatus(): Promise<SetupStatus> {
    return this.req("GET", "/setup/status");
  }

  putLang(lang: Language): Promise<unknown> {
    return this.req("PUT", "/config", { lang }, { timeoutMs: 8000 });
  }

  // ---- sessions and turns ----

  sessions(all = false): Promise<Session[]> {
    return this.req("GET", all ? "/sessions?all=1" : "/sessions");
  }

  session(id: string): Promise<Session> {
    return this.req("GET", `/sessions/${seg(id)}`);
  }

  createSession(fields: CreateSessionFields): Promise<Session> {
    const body: Record<string, unknown> = { routeText: fields.routeText, cwd: fields.cwd, title: fields.title };
    if (fields.model) body.model = fields.model;
    if (fields.effort) body.effort = fields.effort;
    body.owner = this.owner();
    return this.req("POST", "/sessions", body);
  }

  claimSessions(): Promise<ClaimAnswer> {
    return this.req("POST", "/sessions/claim", { owner: this.owner() });
  }

  /** Removes a session; with `purge`, its history goes too. */
  deleteSession(id: string, options: { purge?: boolean } = {}): Promise<unknown> {
    return this.req("DELETE", `/sessions/${seg(id)}${options.purge ? "?purge=1" : ""}`);
  }

  exportSession(id: string): Promise<SessionExport> {
    return this.req("GET", `/sessions/${seg(id)}/export`, undefined, { timeoutMs: 15000 });
  }

  models(): Promise<ModelsAnswer> {
    return this.req("GET", "/models");
  }

  startTurn(id: string, text: string, attachments?: AttachmentRef[], origin: TurnOrigin = "api"): Promise<StartTurnAnswer> {
    return this.req("POST", `/sessions/${seg(id)}/turns`, turnBody(text, origin, attachments));
  }

  steer(id: string, text: string, attachments: AttachmentRef[] = [], origin: TurnOrigin = "api"): Promise<unknown> {
    return this.req("POST", `/sessions/${seg(id)}/steer`, turnBody(text, origin, attachments));
  }

  interrupt(id: string): Promise<unknown> {
    return this.req("POST", `/sessions/${seg(id)}/interrupt`);
  }

  resolveApproval(approvalId: string, decision: ApprovalDecision): Promise<unknown> {
    return this.req("POST", `/approvals/${seg(approvalId)}`, { decision, decidedBy: "app" });
  }

  stopAll(): Promise<unknown> {
    return this.req("POST", "/stop-all");
  }

  snapshot(window: string): Promise<TerminalSnapshot> {
    return this.req("GET", `/terminal/${seg(window)}/snapshot`);
  }

  // ---- attachments and speech ----

  async uploadAttachment(file: UploadFile): Promise<AttachmentRef> {
    const name = file.name ? file.name : "archivo";
    const res = await this.raw(
      `/attachments?name=${seg(name)}`,
      file,
      file.type || undefined,
      "attach_failed",
      ATTACH_FAILED_MESSAGE,
    );
    const ref = (await res.json()) as AttachmentRef;
    // The browser knows the file's type better than the kernel's guess.
    const out: AttachmentRef = { ...ref };
    if (file.type) out.mime = file.type;
    else delete out.mime;
    return out;
  }

  importAttachment(path: string): Promise<AttachmentRef> {
    return this.req("POST", "/attachments/import", { path });
  }

  voiceStatus(): Promise<VoiceStatus> {
    return this.req("GET", "/voice/status");
  }

  setVoiceKey(key: string): Promise<unknown> {
    return this.req("POST", "/voice/key", { key }, { timeoutMs: 15000 });
  }

  async transcribe(audio: Blob | ArrayBuffer | Uint8Array): Promise<TranscribeAnswer> {
    const res = await this.raw(
      `/voice/transcribe?language=${seg(this.lang())}`,
      audio as BodyInit,
      undefined,
      "stt_failed",
      STT_FAILED_MESSAGE,
    );
    return (await res.json()) as TranscribeAnswer;
  }

  /** Speech for one sentence; `signal` abandons it (the voice was silenced). */
  async ttsBlob(text: string, signal?: AbortSignal): Promise<Blob> {
    const res = await this.raw(
      `/voice/tts?lang=${seg(this.lang())}`,
      JSON.stringify({ text }),
      "application/json",
      "tts_failed",
      TTS_FAILED_MESSAGE,
      signal,
    );
    return res.blob();
  }

  async ttsWav(text: string): Promise<Uint8Array> {
    const res = await this.raw(
      `/voice/tts?format=wav&lang=${seg(this.lang())}`,
      JSON.stringify({ text }),
      "application/json",
      "tts_failed",
      TTS_FAILED_MESSAGE,
    );
    return new Uint8Array(await res.arrayBuffer());
  }

  // ---- setup, policy and configuration ----

  installDep(dep: string): Promise<InstallJob> {
    return this.req("POST", "/setup/install", { dep });
  }

  installStatus(id: string): Promise<InstallJob> {
    return this.req("GET", `/setup/install/${seg(id)}`);
  }

  getPolicy(): Promise<PolicyAnswer> {
    return this.req("GET", "/policy");
  }

  putPolicy(preset: PermissionPreset, workspaces: string[], openRead?: boolean, fullTrust?: boolean): Promise<PutPolicyAnswer> {
    const body: Record<string, unknown> = { preset, workspaces };
    if (openRead !== undefined) body.openRead = openRead;
    if (fullTrust !== undefined) body.fullTrust = fullTrust;
    return this.req("PUT", "/policy", body);
  }

  putBudget(dailyUsd: number, sessionUsd: number): Promise<unknown> {
    return this.req("PUT", "/config", { budget: { dailyUsd, sessionUsd } });
  }

  setSandbox(enabled: boolean): Promise<SandboxAnswer> {
    return this.req("PUT", "/config", { sandbox: { enabled } });
  }

  // ---- engine accounts and company enrolment ----

  accounts(): Promise<Account[]> {
    return this.req("GET", "/accounts");
  }

  connect(request: ConnectRequest): Promise<ConnectJob> {
    const body: Record<string, unknown> = { engine: request.engine, label: request.label.trim(), kind: request.kind };
    const apiKey = request.apiKey?.trim();
    if (apiKey) body.apiKey = apiKey;
    return this.req("POST", "/accounts/connect", body);
  }

  connectStatus(id: string): Promise<ConnectJob> {
    return this.req("GET", `/accounts/connect/${seg(id)}`);
  }

  connectCode(id: string, code: string): Promise<unknown> {
    return this.req("POST", `/accounts/connect/${seg(id)}/code`, { code: code.trim() });
  }

  /** Leaving a login flow must never show an error, so failures are swallowed here. */
  async connectCancel(id: string): Promise<void> {
    try {
      await this.req("DELETE", `/accounts/connect/${seg(id)}`);
    } catch {
      // the job may already be over or gone
    }
  }

  deleteAccount(id: string): Promise<unknown> {
    return this.req("DELETE", `/accounts/${seg(id)}`);
  }

  accountWindow(id: string): Promise<AccountWindow> {
    return this.req("GET", `/accounts/${seg(id)}/window`, undefined, { timeoutMs: 8000 });
  }

  usage(): Promise<UsageSummary> {
    return this.req("GET", "/usage");
  }

  managedEnroll(token: string): Promise<EnrollAnswer> {
    return this.req("POST", "/managed/enroll", { token });
  }

  // ---- tool connections ----

  toolProviders(): Promise<ToolProvider[]> {
    return this.req("GET", "/connections/providers");
  }

  connections(): Promise<Connection[]> {
    return this.req("GET", "/connections");
  }

  createConnection(request: CreateConnectionRequest): Promise<unknown> {
    let values = request.values;
    if (request.provider === CUSTOM_PROVIDER_ID) {
      // Free-form variables: the user's names, in the form environment variables take.
      values = Object.fromEntries(Object.entries(values).map(([k, v]) => [k.trim().toUpperCase(), v]));
    }
    const body: Record<string, unknown> = { provider: request.provider };
    if (request.label) body.label = request.label;
    body.values = values;
    if (request.instructions) body.instructions = request.instructions;
    return this.req("POST", "/connections", body);
  }

  patchConnection(id: string, patch: { label?: string; instructions?: string }): Promise<unknown> {
    return this.req("PATCH", `/connections/${seg(id)}`, patch);
  }

  deleteConnection(id: string): Promise<unknown> {
    return this.req("DELETE", `/connections/${seg(id)}`);
  }

  // ---- plugins ----

  pluginCatalog(): Promise<CatalogPlugin[]> {
    return this.req("GET", "/plugins/catalog", undefined, { timeoutMs: 15000 });
  }

  plugins(): Promise<Plugin[]> {
    return this.req("GET", "/plugins");
  }

  pluginSkills(): Promise<PluginSkill[]> {
    return this.req("GET", "/plugins/skills");
  }

  previewPlugin(source: PluginSource): Promise<PluginPreview> {
    return this.req("POST", "/plugins/preview", { source }, { timeoutMs: 120000 });
  }

  installPlugin(request: InstallPluginRequest): Promise<Plugin> {
    const body: Record<string, unknown> = { source: request.source };
    if (request.catalogId) body.catalogId = request.catalogId;
    if (request.acceptScan) body.acceptScan = request.acceptScan;
    return this.req("POST", "/plugins", body, { timeoutMs: 180000 });
  }

  patchPlugin(id: string, status: "active" | "disabled"): Promise<unknown> {
    return this.req("PATCH", `/plugins/${seg(id)}`, { status });
  }

  setSkillEnabled(pluginId: string, name: string, enabled: boolean): Promise<unknown> {
    return this.req("PATCH", `/plugins/${seg(pluginId)}/skills/${seg(name)}`, { enabled });
  }

  deletePlugin(id: string): Promise<unknown> {
    return this.req("DELETE", `/plugins/${seg(id)}`);
  }

  pluginRequirements(id: string): Promise<RequirementCheck[]> {
    return this.req("GET", `/plugins/${seg(id)}/requirements`, undefined, { timeoutMs: 20000 });
  }

  catalogRequirements(name: string): Promise<RequirementCheck[]> {
    return this.req("GET", `/plugins/catalog/${seg(name)}/requirements`, undefined, { timeoutMs: 20000 });
  }

  // ---- marketplaces ----

  marketplaces(): Promise<Marketplace[]> {
    return this.req("GET", "/marketplaces");
  }

  addMarketplace(request: { repo: string; ref?: string }): Promise<Marketplace> {
    const body: Record<string, unknown> = { repo: request.repo };
    if (request.ref) body.ref = request.ref;
    return this.req("POST", "/marketplaces", body, { timeoutMs: 120000 });
  }

  deleteMarketplace(id: string): Promise<unknown> {
    return this.req("DELETE", `/marketplaces/${seg(id)}`);
  }

  refreshMarketplace(id: string): Promise<unknown> {
    return this.req("POST", `/marketplaces/${seg(id)}/refresh`, undefined, { timeoutMs: 120000 });
  }

  marketplaceEntries(marketplaceId?: string): Promise<MarketplaceEntry[]> {
    const path = marketplaceId ? `/marketplaces/entries?marketplaceId=${seg(marketplaceId)}` : "/marketplaces/entries";
    return this.req("GET", path, undefined, { timeoutMs: 30000 });
  }

  // ---- remote access ----

  relayStatus(): Promise<RelayStatus> {
    return this.req("GET", "/relay/status", undefined, { timeoutMs: 8000 });
  }

  relayEnroll(token: string): Promise<unknown> {
    return this.req("POST", "/relay/enroll", { token }, { timeoutMs: 45000 });
  }

  relayDisconnect(): Promise<unknown> {
    return this.req("DELETE", "/relay", undefined, { timeoutMs: 8000 });
  }
}

function turnBody(text: string, origin: TurnOrigin, attachments: AttachmentRef[] | undefined): Record<string, unknown> {
  const body: Record<string, unknown> = { text, origin };
  if (attachments && attachments.length > 0) body.attachments = attachments;
  return body;
}

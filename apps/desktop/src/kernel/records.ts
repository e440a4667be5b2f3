// The kernel's wire records. The schemas are the one source of the record types (`z.infer`);
// incoming JSON is trusted, not parsed through them. The only run-time use is EVENT_TYPES, the
// names the event subscription listens to.
import { z } from "zod";

const time = z.number();
const nonEmpty = z.string().min(1);

// ---- enumerations ----

export const Engine = z.union([z.enum(["claude", "codex", "gemini"]), z.string().startsWith("acp:")]);
export const AccountKind = z.enum(["subscription", "api_key"]);
export const AccountStatus = z.enum(["active", "rate_limited", "error", "disabled"]);
export const ConnectionStatus = z.enum(["active", "error"]);
export const SessionStatus = z.enum(["idle", "running", "waiting_approval", "error", "closed"]);
export const Effort = z.enum(["low", "medium", "high", "xhigh", "max"]);
export const TurnOrigin = z.enum(["cli", "voice", "web", "api"]);
export const TurnStatus = z.enum(["queued", "running", "completed", "failed", "interrupted"]);
export const ApprovalDecision = z.enum(["allow", "allow_always", "deny"]);
export const PluginSourceKind = z.enum(["marketplace", "github", "local"]);
export const PluginStatus = z.enum(["active", "disabled", "error"]);
/** The languages of the UI, of transcription and of speech. */
export const Language = z.enum(["es", "en"]);
export const FindingSeverity = z.enum(["high", "med"]);
export const FindingKind = z.enum(["estructural", "semantico"]);
export const BudgetScope = z.enum(["day", "session", "day_turns", "session_turns"]);
export const PolicyChangeScope = z.enum(["policy", "sandbox"]);
export const PolicyAction = z.enum(["allow", "ask", "deny"]);
export const ModelTier = z.enum(["max", "balanced", "fast"]);
export const PrivacyLevel = z.enum(["A", "B", "C"]);
export const OsSandboxMode = z.union([z.enum(["full", "exec-only"]), z.literal(false)]);

export type Engine = z.infer<typeof Engine>;
export type AccountKind = z.infer<typeof AccountKind>;
export type AccountStatus = z.infer<typeof AccountStatus>;
export type SessionStatus = z.infer<typeof SessionStatus>;
export type Effort = z.infer<typeof Effort>;
export type TurnOrigin = z.infer<typeof TurnOrigin>;
export type TurnStatus = z.infer<typeof TurnStatus>;
export type ApprovalDecision = z.infer<typeof ApprovalDecision>;
export type PluginSourceKind = z.infer<typeof PluginSourceKind>;
export type PluginStatus = z.infer<typeof PluginStatus>;
export type Language = z.infer<typeof Language>;
export type BudgetScope = z.infer<typeof BudgetScope>;
export type PolicyAction = z.infer<typeof PolicyAction>;
export type ModelTier = z.infer<typeof ModelTier>;
export type PrivacyLevel = z.infer<typeof PrivacyLevel>;
export type OsSandboxMode = z.infer<typeof OsSandboxMode>;

// ---- accounts, connections, sessions, turns ----

export const Account = z.object({
  id: z.string(),
  engine: Engine,
  label: nonEmpty,
  kind: AccountKind,
  profileDir: z.string().optional(),
  keychainRef: z.string().optional(),
  status: AccountStatus,
  rateLimitedUntil: time.optional(),
  createdAt: time,
});
export type Account = z.infer<typeof Account>;

export const Connection = z.object({
  id: z.string(),
  provider: z.string(),
  label: nonEmpty,
  status: ConnectionStatus,
  envNames: z.array(z.string()),
  createdAt: time,
  instructions: z.string().optional(),
});
export type Connection = z.infer<typeof Connection>;

export const Session = z.object({
  id: z.string(),
  engine: Engine,
  accountId: z.string(),
  cwd: z.string(),
  tmuxWindow: z.string(),
  parentId: z.string().optional(),
  title: z.string(),
  status: SessionStatus,
  createdAt: time,
  model: z.string().optional(),
  effort: Effort.optional(),
  owner: z.string().optional(),
  // Only an explicit false means the agent behind the session is gone.
  live: z.boolean().optional(),
  routeReason: z.string().optional(),
});
export type Session = z.infer<typeof Session>;

export const AttachmentRef = z.object({
  path: nonEmpty,
  name: nonEmpty,
  mime: z.string().optional(),
  size: z.number().optional(),
});
export type AttachmentRef = z.infer<typeof AttachmentRef>;

export const TurnInput = z.object({
  text: nonEmpty,
  origin: TurnOrigin.default("api"),
  batch: z.boolean().default(false),
  attachments: z.array(AttachmentRef).default([]),
});
export type TurnInput = z.infer<typeof TurnInput>;

export const TokenCounts = z.object({
  in: z.number(),
  out: z.number(),
  cacheRead: z.number().optional(),
});
export type TokenCounts = z.infer<typeof TokenCounts>;

export const Turn = z.object({
  id: z.string(),
  sessionId: z.string(),
  input: TurnInput,
  status: TurnStatus,
  costUsd: z.number().optional(),
  tokens: TokenCounts.optional(),
  startedAt: time,
  endedAt: time.optional(),
});
export type Turn = z.infer<typeof Turn>;

export const ApprovalRecord = z.object({
  id: z.string(),
  sessionId: z.string(),
  turnId: z.string().optional(),
  tool: z.string(),
  input: z.unknown(),
  decision: z.string().optional(),
  decidedBy: z.string().optional(),
  createdAt: time,
  decidedAt: time.optional(),
});
export type ApprovalRecord = z.infer<typeof ApprovalRecord>;

// ---- events ----

const PolicyAffected = z.object({ id: z.string(), title: z.string(), engine: Engine });
const empty = z.object({});
const budget = z.object({ scope: BudgetScope, spentUsd: z.number(), capUsd: z.number() });

// In the order of the kernel's event table; the key order is the order of EVENT_TYPES.
export const eventPayloads = {
  "server.hello": z.object({ version: z.string(), startedAt: time }),
  "server.shutdown": empty,
  "session.created": z.object({ session: Session }),
  "session.status": z.object({ status: SessionStatus }),
  "session.closed": empty,
  "turn.started": z.object({ input: TurnInput }),
  "turn.completed": z.object({ costUsd: z.number().optional(), tokens: TokenCounts.optional(), durationMs: z.number() }),
  "turn.failed": z.object({ error: z.string() }),
  "turn.interrupted": empty,
  "turn.queued": z.object({ input: TurnInput, position: z.number() }),
  "turn.steered": z.object({ text: z.string() }),
  "message.delta": z.object({ text: z.string() }),
  "reasoning.delta": z.object({ text: z.string() }),
  "message.completed": z.object({ text: z.string() }),
  "tool.started": z.object({ tool: z.string(), input: z.unknown(), callId: z.string().optional() }),
  "tool.output.delta": z.object({ tool: z.string(), chunk: z.string(), callId: z.string().optional() }),
  "tool.completed": z.object({ tool: z.string(), ok: z.boolean(), summary: z.string().optional(), callId: z.string().optional() }),
  "approval.asked": z.object({ approvalId: z.string(), tool: z.string(), input: z.unknown(), risk: z.string(), expiresAt: time }),
  "approval.resolved": z.object({ approvalId: z.string(), decision: ApprovalDecision, decidedBy: z.string() }),
  "terminal.output": z.object({ window: z.string(), chunk: z.string() }),
  "terminal.snapshot": z.object({ window: z.string(), content: z.string() }),
  "terminal.exit": z.object({ window: z.string(), code: z.number() }),
  "account.rate_limited": z.object({ accountId: z.string(), until: time }),
  "account.recovered": z.object({ accountId: z.string() }),
  "account.error": z.object({ accountId: z.string(), error: z.string() }),
  "budget.warning": budget,
  "budget.exceeded": budget,
  "policy.changed": z.object({ scope: PolicyChangeScope, affected: z.array(PolicyAffected) }),
  "voice.listening": empty,
  "voice.transcript.partial": z.object({ text: z.string() }),
  "voice.transcript.final": z.object({ text: z.string() }),
  "voice.speaking.started": empty,
  "voice.speaking.stopped": empty,
  "voice.barge_in": empty,
} as const;

export type EventType = keyof typeof eventPayloads;
export const EventTypeSchema = z.enum(Object.keys(eventPayloads) as [EventType, ...EventType[]]);
export const EVENT_TYPES: readonly EventType[] = EventTypeSchema.options;

export type EventPayload<T extends EventType> = z.infer<(typeof eventPayloads)[T]>;

const envelopeBase = z.object({
  seq: z.number(),
  ts: time,
  sessionId: z.string().optional(),
  turnId: z.string().optional(),
});

export const EventEnvelope = envelopeBase.extend({ type: z.string(), payload: z.record(z.string(), z.unknown()) });

// Narrowed by `type`, so a reducer switching on it sees the right payload.
export type KernelEvent = {
  [T in EventType]: z.infer<typeof envelopeBase> & { type: T; payload: EventPayload<T> };
}[EventType];

export const SessionExport = z.object({
  session: Session,
  turns: z.array(Turn),
  events: z.array(EventEnvelope),
  approvals: z.array(ApprovalRecord),
  costs: z.object({ totalUsd: z.number() }),
  exportedAt: time,
});
export type SessionExport = Omit<z.infer<typeof SessionExport>, "events"> & { events: KernelEvent[] };

// ---- setup status ----

export const SetupStatus = z.object({
  version: z.string(),
  os: z.string().optional(),
  lang: z.string().optional(),
  onboarded: z.boolean(),
  deps: z.record(z.string(), z.object({ ok: z.boolean(), version: z.string().optional() })),
  policy: z.object({
    exists: z.boolean(),
    preset: z.enum(["cauteloso", "normal", "audaz", "custom"]),
    workspaces: z.array(z.string()),
  }),
  budget: z.object({ dailyUsd: z.number(), sessionUsd: z.number() }),
  accounts: z.array(Account),
  sandbox: z.object({ enabled: z.boolean() }).optional(),
  osSandbox: z.union([OsSandboxMode, z.literal(true)]).optional(),
  managed: z.object({ orgName: z.string() }).optional(),
});
export type SetupStatus = z.infer<typeof SetupStatus>;

/** An absent sandbox record counts as enabled. */
export function sandboxEnabled(status: Pick<SetupStatus, "sandbox">): boolean {
  return status.sandbox?.enabled !== false;
}

/** `true` is an older way of saying "full"; anything unknown means no confinement. */
export function osSandboxMode(status: Pick<SetupStatus, "osSandbox">): OsSandboxMode {
  const v: unknown = status.osSandbox;
  if (v === true || v === "full") return "full";
  if (v === "exec-only") return "exec-only";
  return false;
}

// ---- plugins and marketplaces ----

export const PluginSource = z.object({
  kind: PluginSourceKind,
  repo: z.string().optional(),
  ref: z.string().optional(),
  sha: z.string().optional(),
  subdir: z.string().optional(),
  path: z.string().optional(),
});
export type PluginSource = z.infer<typeof PluginSource>;

export const Plugin = z.object({
  id: z.string(),
  label: nonEmpty,
  blurb: z.string(),
  version: z.string().optional(),
  author: z.string().optional(),
  source: PluginSource,
  status: PluginStatus,
  skills: z.array(z.string()),
  disabledSkills: z.array(z.string()).optional(),
  installedAt: time,
  scanSummary: z.string().optional(),
  catalogId: z.string().optional(),
  contentHash: z.string().optional(),
});
export type Plugin = z.infer<typeof Plugin>;

export const PluginSkill = z.object({
  pluginId: z.string(),
  pluginLabel: z.string(),
  name: z.string(),
  description: z.string(),
  enabled: z.boolean(),
  verificado: z.boolean(),
});
export type PluginSkill = z.infer<typeof PluginSkill>;

export const ScanFinding = z.object({
  severity: FindingSeverity,
  kind: FindingKind,
  label: z.string(),
  file: z.string(),
  detail: z.string(),
  contexto: z.string().optional(),
});
export type ScanFinding = z.infer<typeof ScanFinding>;

export const ScanReport = z.object({
  files: z.number(),
  high: z.number(),
  med: z.number(),
  bloqueante: z.number(),
  findings: z.array(ScanFinding),
});
export type ScanReport = z.infer<typeof ScanReport>;

export const PluginPreview = z.object({
  id: z.string(),
  label: z.string(),
  blurb: z.string(),
  version: z.string().optional(),
  author: z.string().optional(),
  skills: z.array(z.object({ name: z.string(), description: z.string() })),
  scan: ScanReport,
  scanHash: z.string(),
  replaces: z.boolean(),
});
export type PluginPreview = z.infer<typeof PluginPreview>;

export const RequirementCheck = z.object({
  id: z.string(),
  label: z.string(),
  ok: z.boolean(),
  unknown: z.boolean().optional(),
  detail: z.string(),
  hint: z.string(),
  helpUrl: z.string().optional(),
});
export type RequirementCheck = z.infer<typeof RequirementCheck>;

export const BUILTIN_MARKETPLACE_ID = "kelo";

export const Marketplace = z.object({
  id: z.string(),
  repo: z.string(),
  ref: z.string().optional(),
  name: z.string(),
  owner: z.string(),
  description: z.string().optional(),
  plugins: z.number(),
  addedAt: time,
  builtin: z.boolean(),
});
export type Marketplace = z.infer<typeof Marketplace>;

export const MarketplaceEntry = z.object({
  marketplaceId: z.string(),
  name: z.string(),
  label: z.string(),
  blurb: z.string(),
  description: z.string().optional(),
  author: z.string().optional(),
  category: z.string().optional(),
  homepage: z.string().optional(),
  source: PluginSource,
  verificado: z.boolean(),
});
export type MarketplaceEntry = z.infer<typeof MarketplaceEntry>;

export const CatalogPlugin = z.object({
  id: z.string(),
  label: z.string(),
  blurb: z.string(),
  author: z.string().optional(),
  description: z.string().optional(),
  category: z.string().optional(),
  homepage: z.string().optional(),
  source: PluginSource,
});
export type CatalogPlugin = z.infer<typeof CatalogPlugin>;

/** Catalog entries are shown as entries of the builtin marketplace, reviewed by definition. */
export function catalogEntry(p: CatalogPlugin): MarketplaceEntry {
  return {
    marketplaceId: BUILTIN_MARKETPLACE_ID,
    name: p.id,
    label: p.label,
    blurb: p.blurb,
    description: p.description,
    author: p.author,
    category: p.category,
    homepage: p.homepage,
    source: p.source,
    verificado: true,
  };
}

// ---- models ----

export const ModelEntry = z.object({
  id: nonEmpty,
  label: nonEmpty,
  engine: z.enum(["claude", "codex", "gemini"]),
  tier: ModelTier,
  aliases: z.array(z.string()),
  efforts: z.array(Effort).optional(),
  // Only an explicit false hides the model.
  available: z.boolean().optional(),
});
export type ModelEntry = z.infer<typeof ModelEntry>;

// ---- policy and configuration ----

export const PolicyRule = z.object({ tool: z.string(), match: z.string(), action: PolicyAction });
export type PolicyRule = z.infer<typeof PolicyRule>;

export const PolicyDocument = z.object({
  freeRoam: z.boolean().default(false),
  openRead: z.boolean().default(false),
  fullTrust: z.boolean().default(false),
  $schema: z.string().optional(),
  defaults: z.enum(["ask", "deny"]).default("ask"),
  workspaces: z.array(z.string()).default([]),
  rules: z.array(PolicyRule).default([]),
  askTimeoutSec: z.number().int().positive().default(120),
  allowAlwaysScope: z.literal("session").default("session"),
});
export type PolicyDocument = z.infer<typeof PolicyDocument>;

export const PermissionPreset = z.enum(["cauteloso", "normal", "audaz"]);
export type PermissionPreset = z.infer<typeof PermissionPreset>;

const positiveInt = z.number().int().positive();

export const BudgetConfig = z.object({
  dailyUsd: z.number().positive().default(5),
  sessionUsd: z.number().positive().default(2),
  maxTurnsPerSession: positiveInt.optional(),
  maxTurnsPerDay: positiveInt.optional(),
});

export const ManagedConfig = z.object({
  url: z.string(),
  gatewayUrl: z.string(),
  orgName: z.string().default(""),
  etag: z.string().default(""),
  privacyLevel: PrivacyLevel.default("B"),
  models: z
    .object({
      allowed: z.array(z.string()).nullable().default(null),
      default: z.string().nullable().default(null),
    })
    .optional(),
});

export const KernelConfig = z.object({
  port: z.number().int().default(4618),
  lang: Language.default("es"),
  maxConcurrentSessions: positiveInt.default(4),
  maxConcurrentPerAccount: positiveInt.default(2),
  budget: BudgetConfig.default({ dailyUsd: 5, sessionUsd: 2 }),
  eventRetentionDays: positiveInt.default(30),
  turnTimeoutSec: positiveInt.default(600),
  sandbox: z.object({ enabled: z.boolean().default(true) }).default({ enabled: true }),
  managed: ManagedConfig.optional(),
  relay: z.object({ url: z.string(), orgName: z.string().default("") }).optional(),
  plugins: z.object({ allowThirdParty: z.boolean().optional() }).optional(),
});
export type KernelConfig = z.infer<typeof KernelConfig>;

// ---- records returned by a single management operation ----

export const InstallJob = z.object({
  id: z.string(),
  phase: z.enum(["downloading", "installing", "verifying", "done", "failed"]),
  error: z.string().optional(),
});
export type InstallJob = z.infer<typeof InstallJob>;

export const ConnectJob = z.object({
  id: z.string(),
  phase: z.enum(["starting", "waiting_login", "waiting_code", "verifying", "done", "failed"]),
  url: z.string().optional(),
  identity: z.object({ email: z.string(), plan: z.string() }).optional(),
  label: z.string(),
  error: z.string().optional(),
});
export type ConnectJob = z.infer<typeof ConnectJob>;

/** Phases after which a job never changes again; polling stops there. */
export function isFinalPhase(phase: string): boolean {
  return phase === "done" || phase === "failed";
}

const UsageWindow = z.object({ utilization: z.number(), resetsAt: z.union([time, z.string()]) });
export const AccountWindow = z.object({ fiveHour: UsageWindow.optional(), sevenDay: UsageWindow.optional() });
export type AccountWindow = z.infer<typeof AccountWindow>;

export const UsageSummary = z.object({
  todayUsd: z.number(),
  rows: z.array(z.object({ account_id: z.string(), cost_usd: z.number(), turns: z.number() })),
});
export type UsageSummary = z.infer<typeof UsageSummary>;

export const ToolProvider = z.object({
  id: z.string(),
  label: z.string(),
  blurb: z.string(),
  steps: z.array(z.string()),
  helpUrl: z.string(),
  helpLabel: z.string(),
  vars: z.array(
    z.object({ name: z.string(), label: z.string(), hint: z.string(), placeholder: z.string(), secret: z.boolean() }),
  ),
});
export type ToolProvider = z.infer<typeof ToolProvider>;

export const CUSTOM_PROVIDER_ID = "custom";

// ---- answers of single operations ----

export type StartTurnAnswer = { turnId: string; status: TurnStatus };
export type ClaimAnswer = { claimed: number };
export type ModelsAnswer = { models: ModelEntry[] };
export type VoiceStatus = { ready: boolean };
export type TranscribeAnswer = { text: string };
export type PolicyAnswer = { policy: PolicyDocument };
export type PutPolicyAnswer = { affectedSessions: unknown[] };
export type SandboxAnswer = { sandbox: { enabled: boolean }; affectedSessions?: unknown[] };
export type EnrollAnswer = { orgName: string };
export type RelayStatus = { connected: boolean; managed: boolean };
export type TerminalSnapshot = { content?: string; [key: string]: unknown };

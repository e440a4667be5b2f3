// What the administration calls answer, as the panels read it. The service is another program:
// every field may be missing, so views read through these types with care (`?? default`).

export interface Machine {
  id: string;
  online?: boolean;
  last_heartbeat?: number | null;
  current_tasks?: string[];
}

export interface Key {
  id: string;
  status?: string;
  cap_month_usd?: number | null;
  cap_day_usd?: number | null;
}

export interface Person {
  id: string;
  name?: string;
  email?: string;
  access_mode?: string;
  privacy_level?: string;
  full_trust?: boolean;
  spentToday?: number;
  spentMonth?: number;
  machines?: Machine[];
  keys?: Key[];
  lastTask?: { title?: string } | null;
}

export interface Overview {
  org?: { id?: string; name?: string; balance?: number | null };
  persons?: Person[];
}

export interface PersonTask {
  id: string;
  title?: string | null;
  status?: string;
  cost_usd?: number;
  started_at?: number;
}

export interface PersonDetail {
  tasks?: PersonTask[];
  days?: { day?: string; cost?: number; requests?: number }[];
}

export interface ModelEntry {
  id: string;
  label?: string;
  engine?: string;
  tier?: string;
}

export interface ModelPolicy {
  allowed: string[] | null;
  default: string | null;
}

export interface Skill {
  name: string;
  content: string;
}

export interface Directives {
  instructions: string | null;
  skills: Skill[];
}

export interface ProviderCredential {
  provider: string;
  label?: string;
  updated_at?: number | string;
}

export interface WorkSecret {
  name: string;
  person_id?: string | null;
  updated_at?: number | string;
}

export interface Provisioning {
  credentials?: ProviderCredential[];
  secrets?: WorkSecret[];
}

export interface PanelUser {
  id: string;
  name?: string;
  email?: string;
  role?: string;
}

export interface CreatedPerson {
  enrollToken?: string;
  credentials?: { email?: string; password?: string } | null;
}

export interface Company {
  id: string;
  name?: string;
  status?: string;
  kind?: string;
  billing_mode?: string;
  marginPct?: number | null;
  persons?: number;
  spent30?: number;
  margin30?: number;
  balance?: number | null;
  hasAdminKey?: boolean;
}

export interface SuperOverview {
  totals?: { spent30?: number; margin30?: number };
  orgs?: Company[];
}

export interface CreatedCompany {
  panelUrl?: string;
  credentials?: { email?: string; password?: string } | null;
}

export interface AuditEntry {
  ts?: number | string;
  admin?: string;
  action?: string;
  target?: string | null;
  detail?: string | null;
}

export interface Invitation {
  id: string;
  code_hint?: string;
  note?: string | null;
  status?: string;
  used_by?: string | null;
  used_at?: number | null;
  expires_at?: number | null;
}

export interface GatewayProvider {
  provider: string;
  linked?: string;
}

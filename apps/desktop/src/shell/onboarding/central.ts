// The pure rules of the wizard's central-service modals: when each button may be pressed, what the
// registration sends, where a sign-in leads, and how the enrolment result and greetings read.
import type { CompanyForm } from "../../central/session";
import { isEnrollToken } from "../../central/endpoint";
import { t } from "../../i18n";

export interface SignInFields {
  email: string;
  password: string;
  /** A company token, for signing in with it instead of a password. */
  token: string;
  /** The new password asked for after a token sign-in that said `mustSetPassword`. */
  newPassword: string;
}

export interface RegisterFields {
  code: string;
  company: string;
  employees: string;
  name: string;
  email: string;
  password: string;
}

export const EMPTY_SIGN_IN: SignInFields = { email: "", password: "", token: "", newPassword: "" };
export const EMPTY_REGISTER: RegisterFields = { code: "", company: "", employees: "", name: "", email: "", password: "" };

export const MIN_PASSWORD = 8;

export const canSignIn = (f: SignInFields, busy: boolean): boolean => !busy && f.email.includes("@") && f.password !== "";
export const canTokenSignIn = (f: SignInFields, busy: boolean): boolean => !busy && isEnrollToken(f.token);
export const canSetPassword = (f: SignInFields, busy: boolean): boolean => !busy && [...f.newPassword].length >= MIN_PASSWORD;
export const canEnroll = (token: string, busy: boolean): boolean => !busy && isEnrollToken(token);

export function canRegister(f: RegisterFields, busy: boolean): boolean {
  return (
    !busy &&
    f.code.trim().length >= 8 &&
    f.company.trim().length >= 2 &&
    f.name.trim().length >= 2 &&
    f.email.includes("@") &&
    [...f.password].length >= MIN_PASSWORD
  );
}

/** What the registration sends: the code trimmed and in capitals, the planned head count only when given. */
export function registrationForm(f: RegisterFields): CompanyForm {
  const company: CompanyForm["company"] = { name: f.company.trim() };
  if (f.employees.trim() !== "") company.employeesPlanned = Number(f.employees);
  return {
    inviteCode: f.code.trim().toUpperCase(),
    company,
    admin: { name: f.name.trim(), email: f.email.trim(), password: f.password },
  };
}

export type AfterSignIn = "enroll" | "finish" | "step1";

/**
 * Where a signed-in user goes: a member's machine must be enrolled in the company first; anyone
 * else on a machine that is already set up is done; otherwise the wizard goes on.
 */
export function afterSignIn(role: string, onboarded: boolean): AfterSignIn {
  if (role === "member") return "enroll";
  return onboarded ? "finish" : "step1";
}

/** The first word of a display name, for greetings. */
export const firstName = (name: string): string => name.trim().split(/\s+/)[0] ?? "";

export const enrolledText = (orgName: string | undefined): string =>
  t("Este equipo ahora está gestionado por {org}. Todo quedó configurado.", { org: orgName?.trim() ? orgName : t("tu empresa") });

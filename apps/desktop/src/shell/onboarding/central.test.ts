import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { EMPTY_REGISTER, EMPTY_SIGN_IN, afterSignIn, canEnroll, canRegister, canSetPassword, canSignIn, canTokenSignIn, enrolledText, firstName, registrationForm, type RegisterFields } from "./central";

beforeEach(() => setLang("es"));

const valid: RegisterFields = { code: "KELO-ABCD", company: "Ac", employees: "", name: "Al", email: "a@b", password: "12345678" };

describe("when the modals' buttons may be pressed", () => {
  it.each<[string, Partial<RegisterFields>, boolean]>([
    ["the shortest valid form", {}, true],
    ["a 7-character code", { code: " KELO-AB " }, false],
    ["a one-letter company", { company: " A " }, false],
    ["a one-letter person", { name: "A" }, false],
    ["an email without the at sign", { email: "ana.example.com" }, false],
    ["a 7-character password", { password: "1234567" }, false],
    ["an 8-character password of accented letters", { password: "ñññññññá" }, true],
  ])("registration: %s", (_n, patch, ok) => {
    expect(canRegister({ ...valid, ...patch }, false)).toBe(ok);
    expect(canRegister({ ...valid, ...patch }, true)).toBe(false);
  });

  it.each<[string, string, boolean]>([
    ["a token with the prefix", "kelo_abc", true],
    ["blanks around it", "  kelo_abc \n", true],
    ["no prefix", "abc", false],
    ["the prefix in capitals", "KELO_abc", false],
    ["the prefix inside", "x kelo_abc", false],
  ])("company token: %s", (_n, token, ok) => {
    expect(canEnroll(token, false)).toBe(ok);
    expect(canTokenSignIn({ ...EMPTY_SIGN_IN, token }, false)).toBe(ok);
    expect(canEnroll(token, true)).toBe(false);
  });

  it("signs in only with an email with the at sign and a password, and sets a password from 8 characters", () => {
    expect(canSignIn({ ...EMPTY_SIGN_IN, email: "a@b", password: "x" }, false)).toBe(true);
    expect(canSignIn({ ...EMPTY_SIGN_IN, email: "ab", password: "x" }, false)).toBe(false);
    expect(canSignIn({ ...EMPTY_SIGN_IN, email: "a@b", password: "" }, false)).toBe(false);
    expect(canSignIn({ ...EMPTY_SIGN_IN, email: "a@b", password: "x" }, true)).toBe(false);
    expect(canSetPassword({ ...EMPTY_SIGN_IN, newPassword: "1234567" }, false)).toBe(false);
    expect(canSetPassword({ ...EMPTY_SIGN_IN, newPassword: "12345678" }, false)).toBe(true);
  });
});

describe("what the registration sends", () => {
  it("trims and capitalises the code, trims names and email, keeps the password as typed", () => {
    const form = registrationForm({ code: " kelo-abcd1234 ", company: "  Acme  ", employees: "", name: " Ana Pérez ", email: " Ana@Acme.io ", password: " p4ss word " });
    expect(form).toEqual({
      inviteCode: "KELO-ABCD1234",
      company: { name: "Acme" },
      admin: { name: "Ana Pérez", email: "Ana@Acme.io", password: " p4ss word " },
    });
    expect("employeesPlanned" in form.company).toBe(false);
  });

  it("sends the planned head count as a number when given", () => {
    expect(registrationForm({ ...EMPTY_REGISTER, employees: "25" }).company).toEqual({ name: "", employeesPlanned: 25 });
  });
});

it.each<[string, boolean, string]>([
  ["member", false, "enroll"],
  ["member", true, "enroll"],
  ["org_owner", true, "finish"],
  ["super", false, "step1"],
  ["org_viewer", false, "step1"],
])("a %s signing in on a machine onboarded=%s goes to %s", (role, onboarded, next) => {
  expect(afterSignIn(role, onboarded)).toBe(next);
});

it("greets by the first word and names the company, or says 'your company'", () => {
  expect(firstName("  Ana  María Pérez")).toBe("Ana");
  expect(firstName("")).toBe("");
  expect(enrolledText("Acme SL")).toBe("Este equipo ahora está gestionado por Acme SL. Todo quedó configurado.");
  expect(enrolledText("  ")).toBe("Este equipo ahora está gestionado por tu empresa. Todo quedó configurado.");
  setLang("en");
  expect(enrolledText("")).toBe("This machine is now managed by your company. Everything is configured.");
});

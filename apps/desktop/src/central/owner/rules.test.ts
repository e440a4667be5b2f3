// The owner console's small rules, and the company panel's form rules that decide what is sent.
import { describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { secretName } from "../admin/providers";
import { directivesToSave } from "../org/SkillsModal";
import { auditDetail } from "./AuditModal";
import { billingLine } from "./CompanyCard";
import { invitationState } from "./InvitationsModal";
import { ledgerAllowed } from "./LedgerModal";
import { appUrl } from "./NewCompanyModal";

describe("owner console rules", () => {
  setLang("es");

  it.each([
    ["compra", "10", true],
    ["compra", "-5", false],
    ["regalo", "0", false],
    ["ajuste", "-5", true],
    ["ajuste", "", false],
    ["ajuste", "abc", false],
  ] as const)("a %s of %j may be applied: %s", (kind, amount, ok) => {
    expect(ledgerAllowed(kind, amount)).toBe(ok);
  });

  it("writes the margin as a rounded percentage, or at cost", () => {
    expect(billingLine({ kind: "empresa", billing_mode: "prepago", marginPct: 0.4 })).toBe("empresa · prepago · margen +40%");
    expect(billingLine({ kind: "empresa", billing_mode: "interno", marginPct: 0 })).toBe("empresa · interno · a costo");
    expect(billingLine({ kind: "empresa", billing_mode: "interno" })).toBe("empresa · interno · a costo");
  });

  it("reads an invitation's state, expiry included", () => {
    const now = 1_000_000;
    expect(invitationState({ id: "1", status: "active", expires_at: now - 1 }, now)).toBe("vencida");
    expect(invitationState({ id: "1", status: "active", expires_at: now + 1 }, now)).toBe("disponible");
    expect(invitationState({ id: "1", status: "used", used_by: "ACME" }, now)).toBe("usada por ACME");
    expect(invitationState({ id: "1", status: "used" }, now)).toBe("usada por una empresa");
    expect(invitationState({ id: "1", status: "revoked" }, now)).toBe("revocada");
  });

  it("cuts an audit detail to 40 characters and skips what is missing", () => {
    expect(auditDetail({ target: "ana@x.com", detail: "x".repeat(60) })).toHaveLength(40);
    expect(auditDetail({ target: null, detail: "solo esto" })).toBe("solo esto");
  });

  it("turns the admin panel's address into the web UI's", () => {
    expect(appUrl("https://central.example.com/admin/panel")).toBe("https://central.example.com/app");
    expect(appUrl(undefined)).toBe("");
  });
});

describe("company panel form rules", () => {
  it("makes a typed secret name upper case with underscores", () => {
    expect(secretName("stripe-api.key ñ")).toBe("STRIPE_API_KEY__");
  });

  it("sends no half-filled skill and null for blank instructions", () => {
    expect(
      directivesToSave("   ", [
        { name: "a", content: "" },
        { name: "b", content: " paso 1 " },
        { name: " ", content: "x" },
      ]),
    ).toEqual({ instructions: null, skills: [{ name: "b", content: " paso 1 " }] });
  });
});

// One company in the owner console: status, billing, people, usage, margin, balance, and its
// buttons. The name is the company's own text, drawn as text only.
import { useId } from "react";
import { t } from "../../i18n";
import { money } from "../admin/format";
import type { Company } from "../admin/records";

export type CompanyAction = "open" | "ledger" | "key" | "suspend" | "reactivate";

/** The line under a company's name: kind, billing, and its margin or "a costo". */
export function billingLine(c: Pick<Company, "kind" | "billing_mode" | "marginPct">): string {
  const pct = typeof c.marginPct === "number" && c.marginPct !== 0 ? Math.round(c.marginPct * 100) : 0;
  const margin = pct ? t(" · margen +{pct}%", { pct }) : t(" · a costo");
  return `${c.kind ?? ""} · ${c.billing_mode ?? ""}${margin}`;
}

export function CompanyCard({ company: c, onAction }: { company: Company; onAction: (a: CompanyAction) => void }) {
  const titleId = useId();
  const active = c.status === "active";
  return (
    <article className="cp-card" aria-labelledby={titleId} data-testid="company-card" data-company={c.id}>
      <header className="cp-card-head">
        <span
          className={active ? "cp-dot cp-dot-online" : "cp-dot cp-dot-revoked"}
          role="img"
          aria-label={active ? t("activa") : t("suspendida")}
          data-dot={active ? "online" : "revoked"}
        />
        <div className="cp-grow cp-min">
          <h3 className="cp-card-name" id={titleId}>
            {c.name ?? ""}
          </h3>
          <div className="cp-muted" data-testid="billing-line">
            {billingLine(c)}
          </div>
        </div>
        <span className="cp-badge">{t("{n} pers.", { n: c.persons ?? 0 })}</span>
      </header>
      <div className="cp-figures">
        <div>
          <strong>{money(c.spent30)}</strong>
          <div className="cp-muted">{t("uso 30d")}</div>
        </div>
        <div>
          <strong>{money(c.margin30)}</strong>
          <div className="cp-muted">{t("tu margen")}</div>
        </div>
        {c.balance !== null && c.balance !== undefined && (
          <div data-testid="company-balance">
            <strong>{money(c.balance)}</strong>
            <div className="cp-muted">{t("saldo")}</div>
          </div>
        )}
      </div>
      <div className="cp-card-actions">
        <button type="button" className="btn btn-small" data-action="open" onClick={() => onAction("open")}>
          {t("Abrir panel")}
        </button>
        {c.billing_mode === "prepago" && (
          <button type="button" className="btn btn-small" data-action="ledger" onClick={() => onAction("ledger")}>
            {t("Saldo ±")}
          </button>
        )}
        <button type="button" className="btn btn-small" data-action="key" onClick={() => onAction("key")}>
          {c.hasAdminKey ? t("Rotar llave") : t("Emitir llave")}
        </button>
        {active ? (
          <button type="button" className="btn btn-small cp-btn-warn" data-action="suspend" onClick={() => onAction("suspend")}>
            {t("Suspender")}
          </button>
        ) : (
          <button type="button" className="btn btn-small" data-action="reactivate" onClick={() => onAction("reactivate")}>
            {t("Reactivar")}
          </button>
        )}
      </div>
    </article>
  );
}

// One member of the company: presence, current work, spend, and the buttons the viewer's tier
// allows. Names, e-mails and task titles come from other people: they are drawn as text only.
import { useId } from "react";
import { t } from "../../i18n";
import { cardActions, cardFacts, type CardAction, type Tier } from "../admin/card";
import { money } from "../admin/format";
import type { Person } from "../admin/records";

export type MemberModal = "work" | "report" | "skills" | "models" | "keys" | "level" | "caps";

const DOT_LABEL = { online: "en línea", offline: "desconectado", revoked: "sin acceso" } as const;

export function MemberCard({ person, tier, onAction }: { person: Person; tier: Tier; onAction: (action: Exclude<CardAction, never>) => void }) {
  const f = cardFacts(person);
  const titleId = useId();
  const level = person.privacy_level ?? "B";
  const cap = f.activeKey?.cap_month_usd;
  const label = (a: CardAction): string => {
    switch (a) {
      case "work":
        return t("Trabajo");
      case "report":
        return t("Informe IA");
      case "skills":
        return t("Skills");
      case "models":
        return t("Modelos");
      case "keys":
        return t("Llaves");
      case "level":
        return t("Reporte {level}", { level });
      case "trust":
        return person.full_trust ? t("Permiso total ✓") : t("Permiso total");
      case "caps":
        return t("Topes");
      case "revoke":
        return t("Revocar");
      case "token":
        return t("Token");
      case "stop":
        return t("Detener");
      case "delete":
        return t("Eliminar");
    }
  };
  return (
    <article className="cp-card" aria-labelledby={titleId} data-testid="member-card" data-person={person.id}>
      <header className="cp-card-head">
        <span className={`cp-dot cp-dot-${f.dot}`} role="img" aria-label={t(DOT_LABEL[f.dot])} data-dot={f.dot} />
        <div className="cp-grow cp-min">
          <h3 className="cp-card-name" id={titleId}>
            {person.name ?? ""}
          </h3>
          <div className="cp-muted cp-ellipsis">
            {person.email ?? ""} · <span data-testid="presence">{f.presence}</span>
          </div>
        </div>
        <span className="cp-badge" title={t("Nivel de reporte")}>
          {level}
        </span>
      </header>
      <p className="cp-task cp-ellipsis" data-testid="task-line">
        {f.task !== null ? `▸ ${f.task}` : t("sin actividad reportada")}
      </p>
      <div className="cp-figures">
        {f.subscription ? (
          <div>
            <strong>{t("suscripción")}</strong>
            <div className="cp-muted">{t("tarifa plana — sin gasto medido")}</div>
          </div>
        ) : (
          <>
            <div>
              <strong>{money(person.spentToday)}</strong>
              <div className="cp-muted">{t("hoy")}</div>
            </div>
            <div>
              <strong>{money(person.spentMonth)}</strong>
              <div className="cp-muted">{cap ? t("30 días / {cap}", { cap: money(cap) }) : t("30 días")}</div>
            </div>
          </>
        )}
      </div>
      <div className="cp-card-actions">
        {cardActions(f, tier).map((a) => (
          <button
            key={a}
            type="button"
            className={a === "trust" && person.full_trust ? "btn btn-small btn-on" : a === "delete" || a === "revoke" ? "btn btn-small cp-btn-warn" : "btn btn-small"}
            aria-pressed={a === "trust" ? person.full_trust === true : undefined}
            data-action={a}
            onClick={() => onAction(a)}
          >
            {label(a)}
          </button>
        ))}
      </div>
    </article>
  );
}

// The service owner's console: every company with its usage, margin and balance, polled every
// 30 seconds, the modals that run them, and the drill-down into one company's panel as its owner.
// A failing poll shows above the cards of the last good answer; a modal showing a once-shown
// secret (a password, a technical key, an invitation code) is never closed by it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { t } from "../../i18n";
import { showToast } from "../../ui/toast";
import { AdminClient } from "../admin/client";
import { ConfirmModal } from "../admin/ConfirmModal";
import { money } from "../admin/format";
import type { Company, SuperOverview } from "../admin/records";
import { message } from "../admin/useAction";
import { usePoll } from "../admin/usePoll";
import OrgPanel from "../org/OrgPanel";
import { AuditModal } from "./AuditModal";
import { CompanyCard, type CompanyAction } from "./CompanyCard";
import { GatewayModal } from "./GatewayModal";
import { InvitationsModal } from "./InvitationsModal";
import { LedgerModal } from "./LedgerModal";
import { NewCompanyModal } from "./NewCompanyModal";
import { TechKeyModal } from "./TechKeyModal";
import "../panels.css";

export const CONSOLE_POLL_MS = 30_000;

type Open =
  | { kind: "invites" | "gateway" | "audit" | "new" }
  | { kind: "ledger" | "suspend"; company: Company }
  | { kind: "key"; company: Company; key: string };

export default function OwnerConsole() {
  const [client, failure] = useMemo(() => {
    try {
      return [new AdminClient(), null] as const;
    } catch (e) {
      return [null, message(e)] as const;
    }
  }, []);
  if (!client) return <div className="box-err cp-panel-err">{failure}</div>;
  return <ConsoleView client={client} />;
}

function ConsoleView({ client }: { client: AdminClient }) {
  const [drilled, setDrilled] = useState<Company | null>(null);
  // The keyboard follows the drill-down: onto "← Empresas" going in, back to the company's
  // "Abrir panel" coming out.
  const back = useRef<HTMLButtonElement>(null);
  const cards = useRef<HTMLDivElement>(null);
  const left = useRef<string | null>(null);
  useEffect(() => {
    if (drilled) {
      back.current?.focus();
    } else if (left.current) {
      cards.current?.querySelector<HTMLElement>(`[data-company="${CSS.escape(left.current)}"] [data-action="open"]`)?.focus();
      left.current = null;
    }
  }, [drilled]);
  const poll = usePoll<SuperOverview>(client.superOverview, CONSOLE_POLL_MS, drilled !== null);
  const [open, setOpen] = useState<Open | null>(null);
  const { reload } = poll;
  const close = useCallback(() => {
    setOpen(null);
    reload();
  }, [reload]);

  if (drilled) {
    return (
      <div className="cp-drill" data-testid="owner-drill">
        <div className="cp-drill-bar">
          <button
            type="button"
            className="btn"
            ref={back}
            onClick={() => {
              left.current = drilled.id;
              setDrilled(null);
            }}
          >
            {t("← Empresas")}
          </button>
          <span className="cp-muted">{t("viendo como dueño: {name}", { name: drilled.name ?? "" })}</span>
        </div>
        <OrgPanel org={drilled.id} tier="owner" />
      </div>
    );
  }

  const onCard = async (company: Company, action: CompanyAction) => {
    try {
      if (action === "open") setDrilled(company);
      else if (action === "ledger") setOpen({ kind: "ledger", company });
      else if (action === "suspend") setOpen({ kind: "suspend", company });
      else if (action === "key") {
        const answer = await client.rotateKey(company.id);
        setOpen({ kind: "key", company, key: answer.adminKey ?? "" });
      } else {
        await client.setCompanyStatus(company.id, "active");
        showToast(t("Reactivada"));
        reload();
      }
    } catch (e) {
      showToast(message(e), "err");
    }
  };

  const totals = poll.data?.totals;
  const orgs = poll.data?.orgs ?? [];
  return (
    <div className="cp-panel" data-testid="owner-console">
      <header className="cp-top">
        <div>
          <h2 className="cp-title">{t("Kelo Central — Dueño")}</h2>
          <div className="cp-muted" data-testid="console-totals">
            {t("uso 30d {spent30} · tu margen {margin30}", { spent30: money(totals?.spent30), margin30: money(totals?.margin30) })}
          </div>
        </div>
        <div className="cp-actions">
          <button type="button" className="btn" onClick={() => setOpen({ kind: "invites" })}>
            {t("Invitaciones")}
          </button>
          <button type="button" className="btn" onClick={() => setOpen({ kind: "gateway" })}>
            {t("Proveedores")}
          </button>
          <button type="button" className="btn" onClick={() => setOpen({ kind: "audit" })}>
            {t("Auditoría")}
          </button>
          <button type="button" className="btn btn-accent" onClick={() => setOpen({ kind: "new" })}>
            {t("+ Nueva empresa")}
          </button>
        </div>
      </header>
      {poll.error !== null && (
        <div className="box-err" role="alert" data-testid="panel-error">
          {poll.error}
        </div>
      )}
      {poll.data === null && poll.error === null ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : (
        <div className="cp-cards" ref={cards}>
          {orgs.map((c) => (
            <CompanyCard key={c.id} company={c} onAction={(a) => void onCard(c, a)} />
          ))}
        </div>
      )}
      {open && <OpenModal open={open} client={client} onClose={close} />}
    </div>
  );
}

function OpenModal({ open, client, onClose }: { open: Open; client: AdminClient; onClose: () => void }) {
  switch (open.kind) {
    case "invites":
      return <InvitationsModal client={client} onClose={onClose} />;
    case "gateway":
      return <GatewayModal client={client} onClose={onClose} />;
    case "audit":
      return <AuditModal client={client} onClose={onClose} />;
    case "new":
      return <NewCompanyModal client={client} onClose={onClose} />;
    case "ledger":
      return <LedgerModal client={client} company={open.company} onClose={onClose} />;
    case "key":
      return <TechKeyModal name={open.company.name ?? ""} adminKey={open.key} onClose={onClose} />;
    case "suspend":
      return (
        <ConfirmModal
          title={t("¿Suspender {name}?", { name: open.company.name ?? "" })}
          text={t("Su gateway rechaza requests desde YA. Reactivable cuando quieras.")}
          action={t("Suspender")}
          onConfirm={async () => {
            await client.setCompanyStatus(open.company.id, "suspended");
            showToast(t("Empresa suspendida"));
            onClose();
          }}
          onClose={onClose}
        />
      );
  }
}

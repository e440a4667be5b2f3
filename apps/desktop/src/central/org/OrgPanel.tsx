// The company panel: the company's members as cards, polled every 20 seconds, and the modals that
// govern them. What the viewer may do follows the tier. A failing poll shows its message where
// the cards are, but the bar and any open modal stay: a new member's credentials on screen must
// not vanish because a background refresh failed.
import { useCallback, useMemo, useState } from "react";
import { t } from "../../i18n";
import { AdminClient } from "../admin/client";
import { canOperate, isOwner, membersLine, type Tier } from "../admin/card";
import { ConfirmModal } from "../admin/ConfirmModal";
import { money } from "../admin/format";
import type { Overview, Person } from "../admin/records";
import { usePoll } from "../admin/usePoll";
import { showToast } from "../../ui/toast";
import { CapsModal } from "./CapsModal";
import { LevelModal } from "./LevelModal";
import { MemberCard, type MemberModal } from "./MemberCard";
import { ModelsModal } from "./ModelsModal";
import { NewMemberModal } from "./NewMemberModal";
import { PersonKeysModal } from "./PersonKeysModal";
import { ProvidersModal } from "./ProvidersModal";
import { ReportModal } from "./ReportModal";
import { SkillsModal } from "./SkillsModal";
import { TeamModal } from "./TeamModal";
import { TokenModal } from "./TokenModal";
import { WorkModal } from "./WorkModal";
import "../panels.css";

export const OVERVIEW_POLL_MS = 20_000;

type Open =
  | { kind: "new" }
  | { kind: "team" }
  | { kind: "providers" }
  | { kind: "token"; person: Person; token: string }
  | { kind: "revoke" | "delete"; person: Person }
  | { kind: MemberModal; person: Person };

export interface OrgPanelProps {
  /** The company to show, for the service owner; the session's own company when absent. */
  org?: string;
  tier?: Tier;
}

export default function OrgPanel(props: OrgPanelProps) {
  const [client, failure] = useMemo(() => {
    try {
      return [new AdminClient(props.org), null] as const;
    } catch (e) {
      return [null, e instanceof Error ? e.message : String(e)] as const;
    }
  }, [props.org]);
  if (!client) return <div className="box-err cp-panel-err">{failure}</div>;
  return <OrgPanelView client={client} tier={props.tier ?? "owner"} />;
}

function OrgPanelView({ client, tier }: { client: AdminClient; tier: Tier }) {
  const poll = usePoll<Overview>(client.overview, OVERVIEW_POLL_MS);
  const [open, setOpen] = useState<Open | null>(null);
  const { reload } = poll;
  const close = useCallback(() => {
    setOpen(null);
    reload();
  }, [reload]);
  const persons = poll.data?.persons ?? [];

  const onCard = async (person: Person, action: MemberModal | "token" | "stop" | "revoke" | "delete" | "trust") => {
    try {
      if (action === "token") {
        const answer = await client.enrollToken(person.id);
        setOpen({ kind: "token", person, token: answer.enrollToken ?? "" });
      } else if (action === "stop") {
        const machine = person.machines?.[0];
        if (!machine) return;
        await client.stopMachine(machine.id);
        showToast(t("Detener enviado (≤60s)"));
      } else if (action === "trust") {
        // A failing switch changes nothing and says nothing: the next poll shows the truth.
        await client.setFullTrust(person.id, !person.full_trust).catch(() => undefined);
        poll.reload();
      } else {
        setOpen({ kind: action, person });
      }
    } catch (e) {
      showToast(e instanceof Error ? e.message : String(e), "err");
    }
  };

  return (
    <div className="cp-panel" data-testid="org-panel" data-tier={tier}>
      {poll.data === null && poll.error === null ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : (
        <>
          <header className="cp-top">
            <div>
              <h2 className="cp-title">{poll.data?.org?.name ?? ""}</h2>
              {poll.data && <div className="cp-muted">{membersLine(persons.length, poll.data.org?.balance, money)}</div>}
            </div>
            <div className="cp-actions">
              <button type="button" className="btn" onClick={poll.reload}>
                {t("Actualizar")}
              </button>
              {isOwner(tier) && (
                <button type="button" className="btn" onClick={() => setOpen({ kind: "team" })}>
                  {t("Equipo del panel")}
                </button>
              )}
              {isOwner(tier) && (
                <button type="button" className="btn" onClick={() => setOpen({ kind: "providers" })}>
                  {t("Proveedores y secretos")}
                </button>
              )}
              {canOperate(tier) && (
                <button type="button" className="btn btn-accent" onClick={() => setOpen({ kind: "new" })}>
                  {t("+ Nuevo miembro")}
                </button>
              )}
            </div>
          </header>
          {poll.error !== null ? (
            <div className="box-err" role="alert" data-testid="panel-error">
              {poll.error}
            </div>
          ) : persons.length === 0 ? (
            <p className="cp-empty">{t("Aún no hay miembros. Crea el primero — recibirá su token de acceso y su entrada web.")}</p>
          ) : (
            <div className="cp-cards">
              {persons.map((p) => (
                <MemberCard key={p.id} person={p} tier={tier} onAction={(a) => void onCard(p, a)} />
              ))}
            </div>
          )}
        </>
      )}
      {open && <OpenModal open={open} client={client} tier={tier} persons={persons} onClose={close} />}
    </div>
  );
}

function OpenModal({ open, client, tier, persons, onClose }: { open: Open; client: AdminClient; tier: Tier; persons: Person[]; onClose: () => void }) {
  switch (open.kind) {
    case "new":
      return <NewMemberModal client={client} tier={tier} onClose={onClose} />;
    case "team":
      return <TeamModal client={client} onClose={onClose} />;
    case "providers":
      return <ProvidersModal client={client} persons={persons} onClose={onClose} />;
    case "token":
      return <TokenModal name={open.person.name ?? ""} token={open.token} onClose={onClose} />;
    case "revoke": {
      const key = open.person.keys?.find((k) => k.status === "active");
      return (
        <ConfirmModal
          title={t("¿Revocar el acceso de {name}?", { name: open.person.name ?? "" })}
          text={t("Su gasto muere al instante. Podrás emitirle un token nuevo después.")}
          action={t("Revocar")}
          onConfirm={async () => {
            if (key) await client.revokeKey(key.id);
            showToast(t("Acceso revocado"));
            onClose();
          }}
          onClose={onClose}
        />
      );
    }
    case "delete":
      return (
        <ConfirmModal
          title={t("¿Eliminar a {name} de la empresa?", { name: open.person.name ?? "" })}
          text={t(
            "Se revocan sus llaves, su máquina queda fuera y sus accesos mueren. Sus chats locales quedan en SU equipo. No se puede deshacer.",
          )}
          action={t("Eliminar")}
          onConfirm={async () => {
            await client.deletePerson(open.person.id);
            showToast(t("Empleado eliminado"));
            onClose();
          }}
          onClose={onClose}
        />
      );
    case "work":
      return <WorkModal client={client} person={open.person} onClose={onClose} />;
    case "report":
      return <ReportModal client={client} person={open.person} onClose={onClose} />;
    case "skills":
      return <SkillsModal client={client} person={open.person} onClose={onClose} />;
    case "models":
      return <ModelsModal client={client} person={open.person} onClose={onClose} />;
    case "keys":
      return <PersonKeysModal client={client} person={open.person} onClose={onClose} />;
    case "level":
      return <LevelModal client={client} person={open.person} onClose={onClose} />;
    case "caps":
      return <CapsModal client={client} person={open.person} onClose={onClose} />;
  }
}

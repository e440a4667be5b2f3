// Invitation codes that let a company register itself. A new code is shown in full only until
// this modal closes; the list carries hints.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { copyText } from "../admin/copy";
import type { Invitation } from "../admin/records";
import { useAction } from "../admin/useAction";

export function invitationState(inv: Invitation, now: number = Date.now()): string {
  if (inv.status === "used") return t("usada por {who}", { who: inv.used_by || t("una empresa") });
  if (inv.status === "revoked") return t("revocada");
  if (typeof inv.expires_at === "number" && inv.expires_at < now) return t("vencida");
  return t("disponible");
}

export function InvitationsModal({ client, onClose }: { client: AdminClient; onClose: () => void }) {
  const [invites, setInvites] = useState<Invitation[] | null>(null);
  const [note, setNote] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const { busy, run } = useAction();
  const load = useCallback(
    () =>
      client.invitations().then(
        (a) => setInvites(Array.isArray(a.invites) ? a.invites : []),
        () => setInvites([]),
      ),
    [client],
  );
  useEffect(() => {
    void load();
  }, [load]);
  const generate = () =>
    void run(async () => {
      const answer = await client.createInvitation(note.trim());
      setCode(answer.code ?? "");
      setNote("");
      await load();
    });
  return (
    <Modal title={t("Invitaciones")} onDismiss={busy ? undefined : onClose} wide testId="invites-modal">
      <p className="modal-sub">{t("Un código = una empresa registrada. Se muestra UNA sola vez — cópialo y compártelo.")}</p>
      <form
        className="cp-row"
        onSubmit={(e) => {
          e.preventDefault();
          generate();
        }}
      >
        <input
          className="input cp-grow"
          aria-label={t("Para quién (ej. ACME — Juan)")}
          placeholder={t("Para quién (ej. ACME — Juan)")}
          value={note}
          onChange={(e) => setNote(e.target.value)}
          data-autofocus=""
        />
        <button type="submit" className="btn btn-accent" disabled={busy}>
          {t("Generar")}
        </button>
      </form>
      {code !== null && (
        <div className="cp-row cp-secret-row">
          <div className="cp-secret mono cp-grow" data-testid="invite-code">
            {code}
          </div>
          <button type="button" className="btn" onClick={() => void copyText(code).then(() => showToast(t("Copiado")))}>
            {t("Copiar")}
          </button>
        </div>
      )}
      {invites === null ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : invites.length === 0 ? (
        <p className="cp-muted">{t("Sin invitaciones aún.")}</p>
      ) : (
        <ul className="cp-list">
          {invites.map((inv) => (
            <li key={inv.id} className="cp-row" data-testid="invite-row" data-invite={inv.id}>
              <span className="cp-grow cp-min">
                <span className="mono">{inv.code_hint ?? ""}</span>
                {inv.note ? ` · ${inv.note}` : ""}
                <span className="cp-muted cp-block-text" data-testid="invite-state">
                  {invitationState(inv)}
                </span>
              </span>
              {inv.status === "active" && !inv.used_at && (
                <button
                  type="button"
                  className="btn btn-small"
                  disabled={busy}
                  onClick={() =>
                    void run(async () => {
                      await client.revokeInvitation(inv.id);
                      await load();
                    })
                  }
                >
                  {t("Revocar")}
                  <span className="sr-only"> {inv.code_hint}</span>
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose} disabled={busy}>
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

// Who administers the company, and with which panel role.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import type { PanelUser } from "../admin/records";
import { message, useAction } from "../admin/useAction";

export const PANEL_ROLE_LABELS = [
  ["org_owner", "Super Admin"],
  ["org_admin", "Admin"],
  ["org_viewer", "Manager"],
  ["member", "Miembro"],
] as const;

export function TeamModal({ client, onClose }: { client: AdminClient; onClose: () => void }) {
  const [users, setUsers] = useState<PanelUser[]>([]);
  const { busy, run } = useAction();
  const load = useCallback(
    () =>
      client.panelUsers().then(
        (a) => setUsers(Array.isArray(a.users) ? a.users : []),
        (e: unknown) => showToast(message(e), "err"),
      ),
    [client],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const setRole = (u: PanelUser, role: string) =>
    void run(async () => {
      try {
        await client.setPanelRole(u.id, role);
        showToast(t("Rol actualizado"));
      } finally {
        await load();
      }
    });
  const remove = (u: PanelUser) => {
    const who = u.name || u.email || "";
    if (!window.confirm(t("¿Quitarle el acceso al panel a {who}?", { who }))) return;
    void run(async () => {
      await client.removePanelUser(u.id);
      showToast(t("Acceso al panel retirado"));
      await load();
    });
  };

  return (
    <Modal title={t("Equipo del panel")} onDismiss={busy ? undefined : onClose} wide testId="team-modal">
      <p className="modal-sub">
        {t(
          "Quiénes administran esta empresa. Super Admin: todo (incluye proveedores, secretos y roles). Admin: la operación diaria (miembros, topes, skills). Manager: solo lectura.",
        )}
      </p>
      <ul className="cp-list">
        {users.map((u) => (
          <li key={u.id} className="cp-row cp-wrap" data-testid="team-row">
            <strong>{u.name ?? ""}</strong>
            <span className="cp-muted cp-ellipsis cp-grow">{u.email ?? ""}</span>
            <select
              className="input"
              aria-label={t("Rol de {who}", { who: u.name || u.email || "" })}
              value={u.role ?? "member"}
              disabled={busy}
              onChange={(e) => setRole(u, e.target.value)}
            >
              {PANEL_ROLE_LABELS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
            <button type="button" className="btn btn-small" disabled={busy} onClick={() => remove(u)}>
              {t("Quitar")}
              <span className="sr-only"> {u.name || u.email}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose} disabled={busy}>
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

// The audit log's newest 50 entries. Details are the service's text: drawn as text only.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import type { AdminClient } from "../admin/client";
import { cut, localDateTime } from "../admin/format";
import type { AuditEntry } from "../admin/records";

export function auditDetail(e: AuditEntry): string {
  return cut([e.target, e.detail].filter((v): v is string => typeof v === "string" && v !== "").join(" · "), 40);
}

export function AuditModal({ client, onClose }: { client: AdminClient; onClose: () => void }) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  useEffect(() => {
    let live = true;
    client.audit().then(
      (list) => live && setEntries(Array.isArray(list) ? list.slice(0, 50) : []),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [client]);
  return (
    <Modal title={t("Auditoría")} onDismiss={onClose} wide testId="audit-modal">
      <div className="cp-scroll-x">
        <table className="cp-table">
          <thead>
            <tr>
              <th scope="col">{t("Cuándo")}</th>
              <th scope="col">{t("Quién")}</th>
              <th scope="col">{t("Acción")}</th>
              <th scope="col">{t("Detalle")}</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((e, i) => (
              <tr key={i} data-testid="audit-row">
                <td>{localDateTime(e.ts)}</td>
                <td>{e.admin ?? ""}</td>
                <td>{e.action ?? ""}</td>
                <td>{auditDetail(e)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose}>
          {t("Cerrar")}
        </button>
      </div>
    </Modal>
  );
}

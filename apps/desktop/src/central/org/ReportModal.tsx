// The written report of a member's last 7 days. It is the service's text: shown as preformatted
// text, never as markup.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { copyText } from "../admin/copy";
import type { Person } from "../admin/records";
import { message } from "../admin/useAction";

export function ReportModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [report, setReport] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    client.report(person.id, 7).then(
      (a) => live && setReport(a.report ?? ""),
      (e: unknown) => live && setError(message(e)),
    );
    return () => {
      live = false;
    };
  }, [client, person.id]);
  return (
    <Modal title={t("Informe — {name} (7 días)", { name: person.name ?? "" })} onDismiss={onClose} wide testId="report-modal">
      {error !== null ? (
        <div className="box-err" role="alert">
          {error}
        </div>
      ) : report === null ? (
        <p className="cp-muted" role="status">
          {t("Generando con IA… unos segundos.")}
        </p>
      ) : (
        <pre className="cp-pre" data-testid="report-text">
          {report}
        </pre>
      )}
      <div className="modal-actions">
        {report !== null && (
          <button type="button" className="btn" onClick={() => void copyText(report).then(() => showToast(t("Copiado")))}>
            {t("Copiar")}
          </button>
        )}
        <button type="button" className="btn btn-accent" onClick={onClose}>
          {t("Cerrar")}
        </button>
      </div>
    </Modal>
  );
}

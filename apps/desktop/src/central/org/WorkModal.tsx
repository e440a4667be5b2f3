// A member's recent tasks and daily spend.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import type { AdminClient } from "../admin/client";
import { ago, cut, money } from "../admin/format";
import type { Person, PersonDetail } from "../admin/records";

function statusMark(status: string | undefined): { mark: string; label: string } {
  if (status === "running") return { mark: "🟢", label: t("en curso") };
  if (status === "failed") return { mark: "✕", label: t("fallida") };
  return { mark: "✓", label: t("hecha") };
}

export function WorkModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [detail, setDetail] = useState<PersonDetail | null>(null);
  useEffect(() => {
    let live = true;
    // A failure leaves "Cargando…": there is nothing better to show.
    client.personDetail(person.id).then((d) => live && setDetail(d), () => undefined);
    return () => {
      live = false;
    };
  }, [client, person.id]);
  const tasks = (detail?.tasks ?? []).slice(0, 20);
  return (
    <Modal title={t("Trabajo reciente — {name}", { name: person.name ?? "" })} onDismiss={onClose} wide testId="work-modal">
      {detail === null ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : (
        <div className="cp-scroll-x">
          <table className="cp-table">
            <thead>
              <tr>
                <th scope="col">{t("Tarea")}</th>
                <th scope="col">{t("Estado")}</th>
                <th scope="col">$</th>
                <th scope="col">{t("Cuándo")}</th>
              </tr>
            </thead>
            <tbody>
              {tasks.length === 0 ? (
                <tr>
                  <td colSpan={4}>{t("sin tareas aún")}</td>
                </tr>
              ) : (
                tasks.map((task, i) => {
                  const s = statusMark(task.status);
                  return (
                    <tr key={task.id ?? i} data-testid="work-row">
                      <td>{cut(task.title || t("(sin título)"), 52)}</td>
                      <td>
                        <span role="img" aria-label={s.label}>
                          {s.mark}
                        </span>
                      </td>
                      <td>{money(task.cost_usd)}</td>
                      <td>{ago(task.started_at)}</td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
          <table className="cp-table">
            <thead>
              <tr>
                <th scope="col">{t("Día")}</th>
                <th scope="col">{t("Gasto")}</th>
                <th scope="col">Requests</th>
              </tr>
            </thead>
            <tbody>
              {(detail.days ?? []).map((d, i) => (
                <tr key={i}>
                  <td>{d.day ?? ""}</td>
                  <td>{money(d.cost)}</td>
                  <td>{d.requests ?? 0}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose}>
          {t("Cerrar")}
        </button>
      </div>
    </Modal>
  );
}

// The reporting level: how much a member's machine tells this panel.
import { useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import type { Person } from "../admin/records";
import { useAction } from "../admin/useAction";

export const LEVELS = [
  { level: "A", name: () => t("Agregados"), text: () => t("Solo gasto y actividad — sin títulos ni rutas") },
  { level: "B", name: () => t("Tareas"), text: () => t("Títulos de tarea, repos, costos (recomendado)") },
  { level: "C", name: () => t("Detalle"), text: () => t("Cada comando y herramienta — sin el contenido del chat") },
];

export function LevelModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [level, setLevel] = useState(person.privacy_level ?? "B");
  const { busy, run } = useAction();
  const apply = () =>
    void run(async () => {
      await client.setPrivacy(person.id, level);
      showToast(t("Nivel {level} aplicado", { level }));
      onClose();
    });
  return (
    <Modal title={t("Nivel de reporte — {name}", { name: person.name ?? "" })} onDismiss={busy ? undefined : onClose} testId="level-modal">
      <p className="modal-sub">{t("Qué reporta su equipo a este panel. Se aplica en ≤60 segundos.")}</p>
      <fieldset className="cp-fieldset">
        <legend className="sr-only">{t("Nivel de reporte")}</legend>
        {LEVELS.map((l) => (
          <label key={l.level} className={level === l.level ? "cp-choice cp-choice-on" : "cp-choice"}>
            <input type="radio" name="level" checked={level === l.level} onChange={() => setLevel(l.level)} />
            <span>
              <strong>
                {l.level} — {l.name()}
              </strong>
              <span className="cp-muted cp-block-text">{l.text()}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={apply} disabled={busy}>
          {t("Aplicar")}
        </button>
      </div>
    </Modal>
  );
}

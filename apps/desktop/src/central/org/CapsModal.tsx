// The active key's monthly and daily spending caps.
import { useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import type { Person } from "../admin/records";
import { useAction } from "../admin/useAction";

export function CapsModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const key = person.keys?.find((k) => k.status === "active");
  const [month, setMonth] = useState(key?.cap_month_usd || 200);
  const [day, setDay] = useState(key?.cap_day_usd || 25);
  const { busy, run } = useAction();
  const save = () =>
    void run(async () => {
      if (!key) return;
      await client.setCaps(key.id, month, day);
      showToast(t("Topes guardados"));
      onClose();
    });
  return (
    <Modal title={t("Topes de gasto")} onDismiss={busy ? undefined : onClose} testId="caps-modal">
      <label className="field">
        <span>
          {t("Mensual")} <strong className="cp-figure">${month}</strong>
        </span>
        <input type="range" min={10} max={1000} step={10} value={month} onChange={(e) => setMonth(Number(e.target.value))} data-testid="cap-month" />
      </label>
      <label className="field">
        <span>
          {t("Diario")} <strong className="cp-figure">${day}</strong>
        </span>
        <input type="range" min={1} max={200} step={1} value={day} onChange={(e) => setDay(Number(e.target.value))} data-testid="cap-day" />
      </label>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={save} disabled={busy}>
          {t("Guardar")}
        </button>
      </div>
    </Modal>
  );
}

// Which catalogue models a member may use and their default. The rules of the ticks live in
// admin/models.ts.
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { defaultOptions, isTicked, policyToSave, startChoice, toggle, type ModelChoice } from "../admin/models";
import type { ModelEntry, Person } from "../admin/records";
import { message, useAction } from "../admin/useAction";

function tierLabel(tier: string | undefined): string {
  if (tier === "max") return t("potente");
  if (tier === "fast") return t("económico");
  return t("balanceado");
}

export function ModelsModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [catalog, setCatalog] = useState<ModelEntry[] | null>(null);
  const [choice, setChoice] = useState<ModelChoice>({ allowed: null, def: "" });
  const { busy, run } = useAction();

  useEffect(() => {
    let live = true;
    Promise.all([client.modelCatalog(), client.modelPolicy(person.id)]).then(
      ([c, p]) => {
        if (!live) return;
        setCatalog(Array.isArray(c.models) ? c.models.filter((m) => typeof m?.id === "string") : []);
        setChoice(startChoice(p));
      },
      (e: unknown) => {
        if (!live) return;
        showToast(message(e), "err");
        setCatalog([]);
      },
    );
    return () => {
      live = false;
    };
  }, [client, person.id]);

  const save = () =>
    void run(async () => {
      const answer = await client.saveModelPolicy(person.id, policyToSave(choice, catalog ?? []));
      if (answer?.note) showToast(answer.note);
      onClose();
    });

  return (
    <Modal title={t("Modelos — {name}", { name: person.name ?? "" })} onDismiss={busy ? undefined : onClose} testId="models-modal">
      <p className="modal-sub">{t("Qué modelos puede usar y con cuál trabaja por defecto. Su selector solo mostrará los permitidos.")}</p>
      {catalog === null ? (
        <p className="cp-muted" role="status">
          {t("Cargando…")}
        </p>
      ) : (
        <>
          <fieldset className="cp-fieldset">
            <legend className="sr-only">{t("Modelos")}</legend>
            {catalog.map((m) => (
              <label key={m.id} className="cp-choice cp-model" data-model={m.id}>
                <input type="checkbox" checked={isTicked(choice, m.id)} onChange={() => setChoice((c) => toggle(c, catalog, m.id))} />
                <span className="cp-grow">{m.label ?? m.id}</span>
                <span className="cp-badge">{m.engine ?? ""}</span>
                <span className="cp-badge">{tierLabel(m.tier)}</span>
              </label>
            ))}
          </fieldset>
          <label className="field">
            <span>{t("Modelo por defecto (vacío = Auto: Kelo decide por tarea)")}</span>
            <select className="input" value={choice.def} onChange={(e) => setChoice((c) => ({ ...c, def: e.target.value }))} data-testid="default-model">
              <option value="">Auto</option>
              {defaultOptions(choice, catalog).map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label ?? m.id}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={save} disabled={busy || catalog === null}>
          {t("Guardar")}
        </button>
      </div>
    </Modal>
  );
}

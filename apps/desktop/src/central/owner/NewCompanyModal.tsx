// Creating a company with its administrator. The administrator's password comes only in the
// answer and is shown here once.
import { useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { copyText } from "../admin/copy";
import type { CreatedCompany } from "../admin/records";
import { useAction } from "../admin/useAction";

/** The web UI's address for the new company's people: the admin panel's address, at /app. */
export function appUrl(panelUrl: string | undefined): string {
  return (panelUrl ?? "").replace("/admin/panel", "/app");
}

export function NewCompanyModal({ client, onClose }: { client: AdminClient; onClose: () => void }) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [billing, setBilling] = useState<"prepago" | "interno">("prepago");
  const [created, setCreated] = useState<{ name: string; answer: CreatedCompany } | null>(null);
  const { busy, run } = useAction();

  if (created) {
    const url = appUrl(created.answer.panelUrl);
    const cred = created.answer.credentials;
    const copy = () =>
      void copyText(
        [t("Entra en: {url}", { url }), `Email: ${cred?.email ?? ""}`, t("Contraseña: {password}", { password: cred?.password ?? "" })].join("\n"),
      ).then(() => showToast(t("Copiado")));
    return (
      <Modal title={t("{name} creada", { name: created.name })} onDismiss={onClose} testId="new-company-done">
        <p className="modal-sub">{t("Entrégale esto al empresario (la contraseña se muestra UNA vez):")}</p>
        <div className="cp-secret mono" data-testid="new-company-credentials">
          {url}
          {cred && (
            <>
              <br />
              {cred.email ?? ""}
              <br />
              {t("contraseña: {password}", { password: cred.password ?? "" })}
            </>
          )}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={copy}>
            {t("Copiar")}
          </button>
          <button type="button" className="btn btn-accent" onClick={onClose} data-autofocus="">
            {t("Listo")}
          </button>
        </div>
      </Modal>
    );
  }

  const ready = name.trim() !== "" && email.includes("@") && !busy;
  const create = () =>
    void run(async () => {
      const answer = await client.createCompany({ name: name.trim(), billingMode: billing, adminEmail: email.trim() });
      setCreated({ name: name.trim(), answer });
    });
  return (
    <Modal title={t("Nueva empresa")} onDismiss={busy ? undefined : onClose} testId="new-company-modal">
      <p className="modal-sub">{t("Se crea la empresa Y su administrador (entra con email + contraseña).")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) create();
        }}
      >
        <label className="field">
          <span>{t("Nombre de la empresa")}</span>
          <input value={name} onChange={(e) => setName(e.target.value)} data-autofocus="" autoComplete="off" />
        </label>
        <label className="field">
          <span>{t("Email del empresario")}</span>
          <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="off" />
        </label>
        <fieldset className="cp-fieldset">
          <legend>{t("Facturación")}</legend>
          {(
            [
              ["prepago", t("Prepago (créditos +40%)")],
              ["interno", t("Interna (a costo)")],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="cp-choice">
              <input type="radio" name="billing" checked={billing === value} onChange={() => setBilling(value)} />
              <span>{label}</span>
            </label>
          ))}
        </fieldset>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose} disabled={busy}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="btn btn-accent" disabled={!ready}>
            {busy ? t("Creando…") : t("Crear empresa")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

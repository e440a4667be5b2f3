// Creating a member. The answer's token and web password are shown here once and never fetched
// again; they live only in this modal's state, which a failing poll of the panel does not touch.
import { useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { isOwner, type Tier } from "../admin/card";
import { copyText } from "../admin/copy";
import type { CreatedPerson } from "../admin/records";
import { useAction } from "../admin/useAction";

const PANEL_ROLES = [
  { value: "none", label: () => t("Ninguno — solo trabaja con Kelo") },
  { value: "org_viewer", label: () => "Manager — " + t("ve el panel, solo lectura") },
  { value: "org_admin", label: () => "Admin — " + t("opera el panel (miembros, topes, skills)") },
  { value: "org_owner", label: () => "Super Admin — " + t("todo, incluidos proveedores y roles") },
];

export function NewMemberModal({ client, tier, onClose }: { client: AdminClient; tier: Tier; onClose: () => void }) {
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [accessMode, setAccessMode] = useState<"metered" | "subscription">("metered");
  const [panelRole, setPanelRole] = useState("none");
  const [created, setCreated] = useState<{ name: string; answer: CreatedPerson } | null>(null);
  const { busy, run } = useAction();
  const dismiss = busy ? undefined : onClose;

  if (created) {
    const token = created.answer.enrollToken ?? "";
    const cred = created.answer.credentials;
    const copy = () => {
      const text = `Token Kelo Code: ${token}` + (cred ? `\nWeb: ${cred.email ?? ""} / ${cred.password ?? ""}` : "");
      void copyText(text).then(() => showToast(t("Copiado")));
    };
    return (
      <Modal title={t("{name} — listo para entrar", { name: created.name })} onDismiss={onClose} testId="new-member-done">
        <p className="modal-sub">{t("Entrégale esto (se muestra UNA sola vez):")}</p>
        <div className="cp-label">{t("Token para su app Kelo Code (1 uso, 48 h)")}</div>
        <div className="cp-secret mono" data-testid="new-member-token">
          {token}
        </div>
        {cred && (
          <>
            <div className="cp-label">{t("Su acceso web (trabajar remoto)")}</div>
            <div className="cp-secret mono" data-testid="new-member-web">
              {cred.email ?? ""}
              <br />
              {t("contraseña: {pwd}", { pwd: cred.password ?? "" })}
            </div>
          </>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={copy}>
            {t("Copiar todo")}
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
      const answer = await client.createPerson({
        name: name.trim(),
        email: email.trim(),
        accessMode,
        panelRole: isOwner(tier) ? panelRole : "none",
      });
      setCreated({ name: name.trim(), answer });
    });

  return (
    <Modal title={t("Nuevo miembro")} onDismiss={dismiss} testId="new-member-modal">
      <p className="modal-sub">{t("Recibirá un token para su app y un acceso web para trabajar remoto.")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) create();
        }}
      >
        <label className="field">
          <span>{t("Nombre")}</span>
          <input value={name} onChange={(e) => setName(e.target.value)} data-autofocus="" autoComplete="off" />
        </label>
        <label className="field">
          <span>{t("Email")}</span>
          <input type="email" value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="off" />
        </label>
        <fieldset className="cp-fieldset">
          <legend>{t("Acceso a los modelos")}</legend>
          {(
            [
              ["metered", t("Medido por la empresa"), t("Usa la API de la empresa: verás su gasto en dólares y podrás ponerle topes.")],
              [
                "subscription",
                t("Por suscripción"),
                t("Trabaja con sus suscripciones (Claude/ChatGPT): tarifa plana, sin gasto medido ni topes en dólares."),
              ],
            ] as const
          ).map(([value, title, text]) => (
            <label key={value} className="cp-choice">
              <input type="radio" name="access" checked={accessMode === value} onChange={() => setAccessMode(value)} />
              <span>
                <strong>{title}</strong>
                <span className="cp-muted cp-block-text">{text}</span>
              </span>
            </label>
          ))}
        </fieldset>
        {isOwner(tier) && (
          <label className="field">
            <span>{t("Acceso al panel de la empresa")}</span>
            <select className="input" value={panelRole} onChange={(e) => setPanelRole(e.target.value)}>
              {PANEL_ROLES.map((r) => (
                <option key={r.value} value={r.value}>
                  {r.label()}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={onClose} disabled={busy}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="btn btn-accent" disabled={!ready}>
            {busy ? t("Creando…") : t("Crear")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

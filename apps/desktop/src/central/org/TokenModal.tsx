// A member's new enrolment token, shown once.
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { copyText } from "../admin/copy";

export function TokenModal({ name, token, onClose }: { name: string; token: string; onClose: () => void }) {
  return (
    <Modal title={t("Token de acceso — {name}", { name })} onDismiss={onClose} testId="token-modal">
      <p className="modal-sub">
        {t("Un solo uso, vence en 48 h. Lo pega en Kelo Code →")} “{t("Tengo un token de mi empresa")}”.
      </p>
      <div className="cp-secret mono" data-testid="enroll-token">
        {token}
      </div>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={() => void copyText(token).then(() => showToast(t("Copiado")))}>
          {t("Copiar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={onClose} data-autofocus="">
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

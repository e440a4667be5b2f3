// A company's technical key, shown once after it was issued or rotated.
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { copyText } from "../admin/copy";

export function TechKeyModal({ name, adminKey, onClose }: { name: string; adminKey: string; onClose: () => void }) {
  return (
    <Modal title={t("Llave técnica — {name}", { name })} onDismiss={onClose} testId="tech-key-modal">
      <p className="modal-sub">{t("Para automatización por API (los humanos entran con email+contraseña). Se muestra una vez.")}</p>
      <div className="cp-secret mono" data-testid="tech-key">
        {adminKey}
      </div>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={() => void copyText(adminKey).then(() => showToast(t("Copiada")))}>
          {t("Copiar")}
        </button>
        <button type="button" className="btn btn-accent" onClick={onClose} data-autofocus="">
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

// The in-app confirmation of a destructive central action: the title, the text, "Cancelar" and a
// danger button named for the action. The caller's action closes the modal when it succeeds.
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { useAction } from "./useAction";

export interface ConfirmProps {
  title: string;
  text: string;
  action: string;
  onConfirm: () => Promise<void>;
  onClose: () => void;
}

export function ConfirmModal({ title, text, action, onConfirm, onClose }: ConfirmProps) {
  const { busy, run } = useAction();
  return (
    <Modal title={title} onDismiss={busy ? undefined : onClose} testId="confirm-modal">
      <p className="modal-sub">{text}</p>
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn btn-danger" data-autofocus="" disabled={busy} onClick={() => void run(onConfirm)}>
          {action}
        </button>
      </div>
    </Modal>
  );
}

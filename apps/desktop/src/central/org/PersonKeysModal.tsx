// A member's own provider keys, which override the company's for that provider.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { ProviderBlocks } from "../admin/ProviderBlocks";
import type { Person, ProviderCredential } from "../admin/records";
import { message, useAction } from "../admin/useAction";

export function PersonKeysModal({ client, person, onClose }: { client: AdminClient; person: Person; onClose: () => void }) {
  const [credentials, setCredentials] = useState<ProviderCredential[]>([]);
  const { busy, run } = useAction();
  const load = useCallback(
    () =>
      client.personCredentials(person.id).then(
        (a) => setCredentials(Array.isArray(a.credentials) ? a.credentials : []),
        (e: unknown) => showToast(message(e), "err"),
      ),
    [client, person.id],
  );
  useEffect(() => {
    void load();
  }, [load]);
  const change = (call: () => Promise<{ note?: string }>) =>
    run(async () => {
      const answer = await call();
      if (answer?.note) showToast(answer.note);
      await load();
    });
  return (
    <Modal title={t("Llaves de {name}", { name: person.name ?? "" })} onDismiss={busy ? undefined : onClose} wide testId="person-keys-modal">
      <p className="modal-sub">
        {t(
          "Llaves de LLM SOLO para este empleado — pisan la de la empresa en ese proveedor. Quitarla = vuelve a la de la empresa (≤60s). El valor no se vuelve a mostrar.",
        )}
      </p>
      <ProviderBlocks
        credentials={credentials}
        unlinked={t("usa la de la empresa (si existe)")}
        busy={busy}
        onLink={(provider, key) => change(() => client.setPersonCredential(person.id, provider, key))}
        onRemove={(provider) => void change(() => client.deletePersonCredential(person.id, provider))}
      />
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose} disabled={busy}>
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

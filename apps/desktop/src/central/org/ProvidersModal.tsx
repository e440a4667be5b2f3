// The company's provider keys and the work secrets that travel to members' machines. Values are
// sent once; the lists carry only hints and names.
import { useCallback, useEffect, useId, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { localDate } from "../admin/format";
import { ProviderBlocks } from "../admin/ProviderBlocks";
import { secretName } from "../admin/providers";
import type { Person, Provisioning } from "../admin/records";
import { message, useAction } from "../admin/useAction";

export function ProvidersModal({ client, persons, onClose }: { client: AdminClient; persons: readonly Person[]; onClose: () => void }) {
  const [data, setData] = useState<Provisioning>({});
  const [name, setName] = useState("");
  const [scope, setScope] = useState("");
  const [value, setValue] = useState("");
  const { busy, run } = useAction();
  const ids = useId();
  const load = useCallback(
    () =>
      client.provisioning().then(
        (p) => setData(p ?? {}),
        (e: unknown) => showToast(message(e), "err"),
      ),
    [client],
  );
  useEffect(() => {
    void load();
  }, [load]);
  const change = (call: () => Promise<{ note?: string } | unknown>, toast = true) =>
    run(async () => {
      const answer = (await call()) as { note?: string } | undefined;
      if (toast && answer?.note) showToast(answer.note);
      await load();
    });
  const personName = (id: string) => persons.find((p) => p.id === id)?.name ?? id;
  const secrets = Array.isArray(data.secrets) ? data.secrets : [];

  return (
    <Modal title={t("Proveedores y secretos de la empresa")} onDismiss={busy ? undefined : onClose} wide testId="providers-modal">
      <p className="modal-sub">
        {t(
          "Las llaves aparecen como cuentas YA conectadas en el Kelo Code de cada miembro (≤60s) — nadie configura nada. Grok aún no es un motor: su llave viaja al entorno de trabajo (XAI_API_KEY).",
        )}
      </p>
      <ProviderBlocks
        credentials={Array.isArray(data.credentials) ? data.credentials : []}
        unlinked={t("sin vincular")}
        busy={busy}
        onLink={(provider, key) => change(() => client.setCompanyCredential(provider, key))}
        onRemove={(provider) => void change(() => client.deleteCompanyCredential(provider))}
      />
      <h3 className="cp-subtitle">{t("Secretos .env")}</h3>
      <p className="cp-muted">
        {t(
          "Variables para el TRABAJO de los agentes (llaves de servicios, tokens). No se muestran en la app del empleado ni el agente puede leer el archivo — pero viven en su equipo: usa llaves con permisos acotados.",
        )}
      </p>
      <ul className="cp-list">
        {secrets.map((s) => (
          <li key={`${s.name}/${s.person_id ?? ""}`} className="cp-row" data-testid="secret-row">
            <span className="mono">{s.name}</span>
            <span className="cp-muted cp-grow">
              {s.person_id ? personName(s.person_id) : t("toda la empresa")} · {localDate(s.updated_at)}
            </span>
            <button type="button" className="btn btn-small" disabled={busy} onClick={() => void change(() => client.deleteSecret(s.name, s.person_id), false)}>
              {t("Quitar")}
              <span className="sr-only"> {s.name}</span>
            </button>
          </li>
        ))}
      </ul>
      <div className="cp-row cp-wrap">
        <input
          className="input mono"
          aria-label={t("Nombre del secreto")}
          placeholder="STRIPE_API_KEY"
          value={name}
          onChange={(e) => setName(secretName(e.target.value))}
          data-testid="secret-name"
        />
        <label className="sr-only" htmlFor={`${ids}-scope`}>
          {t("Para quién")}
        </label>
        <select id={`${ids}-scope`} className="input" value={scope} onChange={(e) => setScope(e.target.value)}>
          <option value="">{t("toda la empresa")}</option>
          {persons.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name ?? p.id}
            </option>
          ))}
        </select>
        <input
          className="input"
          type="password"
          autoComplete="off"
          aria-label={t("valor (no se vuelve a mostrar)")}
          placeholder={t("valor (no se vuelve a mostrar)")}
          value={value}
          onChange={(e) => setValue(e.target.value)}
        />
        <button
          type="button"
          className="btn"
          disabled={busy || name.trim() === "" || value.trim() === ""}
          onClick={() =>
            void run(async () => {
              const answer = await client.setSecret(name.trim(), value, scope || undefined);
              setName("");
              setValue("");
              if (answer?.note) showToast(answer.note);
              await load();
            })
          }
        >
          {t("Guardar")}
        </button>
      </div>
      <div className="modal-actions">
        <button type="button" className="btn btn-accent" onClick={onClose} disabled={busy}>
          {t("Listo")}
        </button>
      </div>
    </Modal>
  );
}

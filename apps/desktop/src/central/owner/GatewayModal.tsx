// The model gateway's real provider keys. A key is sent once; the list says only whether and
// when one was linked.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import type { AdminClient } from "../admin/client";
import { GATEWAY_HINTS, GATEWAY_LABELS } from "../admin/providers";
import type { GatewayProvider } from "../admin/records";
import { useAction } from "../admin/useAction";

export const MIN_PROVIDER_KEY = 8;

export function GatewayModal({ client, onClose }: { client: AdminClient; onClose: () => void }) {
  const [providers, setProviders] = useState<GatewayProvider[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [key, setKey] = useState("");
  const { busy, run } = useAction();
  const load = useCallback(
    () =>
      client.gatewayProviders().then(
        (a) => setProviders(Array.isArray(a.providers) ? a.providers : []),
        () => setProviders([]),
      ),
    [client],
  );
  useEffect(() => {
    void load();
  }, [load]);
  const label = (id: string) => GATEWAY_LABELS[id] ?? "";
  const save = () =>
    void run(async () => {
      if (!editing) return;
      await client.linkProvider(editing, key.trim());
      showToast(t("{provider} vinculada", { provider: label(editing) }));
      setEditing(null);
      setKey("");
      await load();
    });
  return (
    <Modal title={t("Proveedores del gateway")} onDismiss={busy ? undefined : onClose} testId="gateway-modal">
      <p className="modal-sub">{t("Las API keys REALES viven solo aquí, cifradas. Tus usuarios jamás las ven — usan tokens virtuales.")}</p>
      <ul className="cp-list">
        {providers.map((p) => (
          <li key={p.provider} className="cp-row" data-testid="gateway-row" data-provider={p.provider}>
            <span className={p.linked ? "cp-dot cp-dot-online" : "cp-dot cp-dot-offline"} aria-hidden="true" />
            <span className="cp-grow">
              <strong>{label(p.provider)}</strong>
              <span className="cp-muted cp-block-text">{p.linked ? t("vinculada {date}", { date: p.linked }) : t("sin vincular")}</span>
            </span>
            <button
              type="button"
              className="btn btn-small"
              onClick={() => {
                setEditing(p.provider);
                setKey("");
              }}
            >
              {p.linked ? t("Reemplazar") : t("Vincular")}
              <span className="sr-only"> {label(p.provider)}</span>
            </button>
          </li>
        ))}
      </ul>
      {editing && (
        <form
          className="field"
          onSubmit={(e) => {
            e.preventDefault();
            if (key.trim().length >= MIN_PROVIDER_KEY && !busy) save();
          }}
        >
          <label className="field">
            <span>{t("API key de {provider}", { provider: label(editing) })}</span>
            {/* Focused as it appears: the owner clicked "Vincular" to type here. */}
            <input
              className="input mono"
              type="password"
              autoComplete="off"
              autoFocus
              placeholder={GATEWAY_HINTS[editing] ?? "…"}
              value={key}
              onChange={(e) => setKey(e.target.value)}
              data-testid="gateway-key"
            />
          </label>
          <div>
            <button type="submit" className="btn btn-accent" disabled={busy || key.trim().length < MIN_PROVIDER_KEY}>
              {t("Guardar")}
            </button>
          </div>
        </form>
      )}
      <div className="modal-actions">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t("Cerrar")}
        </button>
      </div>
    </Modal>
  );
}

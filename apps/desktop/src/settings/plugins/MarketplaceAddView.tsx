// Adding a marketplace from a GitHub project. "Descartar" undoes an add only when it is sure the
// marketplace is new: the list had loaded before the add and did not hold its id.
import { useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { Marketplace } from "../../kernel/records";
import { isThirdPartyLock, normalizeGithub } from "./rules";

type AddClient = Pick<KernelClient, "addMarketplace" | "deleteMarketplace">;

export interface AddViewProps {
  client: AddClient;
  marketsLoaded: boolean;
  knownIds: string[];
  reload: () => Promise<Marketplace[] | null>;
  onAdding: (v: boolean) => void;
  onBack: () => void;
  onUse: (m: Marketplace) => void;
  onLocked: () => void;
}

export function MarketplaceAddView(props: AddViewProps) {
  const { client } = props;
  const [address, setAddress] = useState("");
  const [ref, setRef] = useState("");
  const [found, setFound] = useState<{ market: Marketplace; isNew: boolean } | null>(null);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState("");

  const setBusy = (v: boolean) => {
    setAdding(v);
    props.onAdding(v);
  };

  const edit = (set: (v: string) => void) => (v: string) => {
    set(v);
    setFound(null);
    setError("");
  };

  const search = async () => {
    const repo = normalizeGithub(address);
    if (!repo || adding) return;
    const before = props.marketsLoaded ? new Set(props.knownIds) : null;
    setBusy(true);
    setError("");
    try {
      const market = await client.addMarketplace({ repo, ref: ref.trim() || undefined });
      await props.reload();
      setFound({ market, isNew: before !== null && !before.has(market.id) });
    } catch (e) {
      if (isThirdPartyLock(e)) props.onLocked();
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const discard = async () => {
    if (!found || adding) return;
    if (!found.isNew) {
      props.onBack();
      return;
    }
    setBusy(true);
    try {
      await client.deleteMarketplace(found.market.id);
      await props.reload();
      setFound(null);
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const m = found?.market;
  return (
    <div data-testid="marketplace-add-view">
      <button type="button" className="link-btn" onClick={() => !adding && props.onBack()}>
        <span aria-hidden="true">← </span>
        {t("Volver al marketplace")}
      </button>
      <h3 className="pl-entry-title">{t("Agregar marketplace")}</h3>
      <p className="modal-sub">{t("Indica un proyecto de GitHub que publique un catálogo de plugins (formato Claude Code).")}</p>
      <label className="field">
        <span>{t("Dirección en GitHub")}</span>
        <input value={address} placeholder="usuario/proyecto" disabled={adding || !!found} onChange={(e) => edit(setAddress)(e.target.value)} data-autofocus data-testid="market-address" />
        <small className="field-hint">{t("Puedes pegar la dirección completa; Kelo se queda con lo que necesita.")}</small>
      </label>
      <label className="field">
        <span>{t("Versión o rama (opcional)")}</span>
        <input value={ref} placeholder="main" disabled={adding || !!found} onChange={(e) => edit(setRef)(e.target.value)} data-testid="market-ref" />
      </label>
      {adding && (
        <p role="status">
          <span className="spinner" aria-hidden="true" /> {t("Buscando el catálogo…")}
        </p>
      )}
      {error && (
        <div className="box-err" role="alert" data-testid="market-add-error">
          <strong>{t("No se pudo agregar")}</strong>
          <div>{error}</div>
        </div>
      )}
      {m && (
        <div className="pl-preview" data-testid="market-found">
          <strong>{m.name}</strong>
          <p>
            {t("De {owner}", { owner: m.owner })}
            {m.description && <> · {m.description}</>}
          </p>
          <p>{m.plugins === 1 ? t("1 plugin en el catálogo") : t("{n} plugins en el catálogo", { n: m.plugins })}</p>
          <p className="box-warn">{t("Kelo no revisó este marketplace ni sus plugins.")}</p>
        </div>
      )}
      <div className="modal-actions">
        {m ? (
          <>
            <button type="button" className="btn" disabled={adding} onClick={() => void discard()} data-testid="market-discard">
              {t("Descartar")}
            </button>
            <button type="button" className="btn btn-accent" disabled={adding} onClick={() => props.onUse(m)} data-testid="market-use">
              {t("Usar este marketplace")}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="btn" disabled={adding} onClick={props.onBack}>
              {t("Cancelar")}
            </button>
            <button type="button" className="btn btn-accent" disabled={adding || address.trim() === ""} onClick={() => void search()} data-testid="market-search">
              {adding ? t("Buscando el catálogo…") : t("Buscar")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

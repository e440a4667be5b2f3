// The marketplace browser: the list of marketplaces and their entries, adding one from GitHub, and
// one entry's view. While an install, an add, a refresh or a removal runs it cannot be closed.
import { useCallback, useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import { BUILTIN_MARKETPLACE_ID, type Marketplace, type MarketplaceEntry, type Plugin } from "../../kernel/records";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { MarketplaceAddView } from "./MarketplaceAddView";
import { MarketplaceEntryView } from "./MarketplaceEntryView";
import { entryInstalled, matchesSearch, pluginIcon } from "./rules";

export const SEARCH_THRESHOLD = 20;

export interface MarketplaceBrowserProps {
  client: KernelClient;
  installed: Plugin[];
  initialEntry?: MarketplaceEntry;
  locked: boolean;
  onLocked: () => void;
  onClose: () => void;
  onInstalled: () => void;
}

type View = { kind: "list" } | { kind: "add" } | { kind: "entry"; entry: MarketplaceEntry };

export function MarketplaceBrowser(props: MarketplaceBrowserProps) {
  const { client, locked } = props;
  const [markets, setMarkets] = useState<Marketplace[]>([]);
  const [marketsLoaded, setMarketsLoaded] = useState(false);
  const [selected, setSelected] = useState(BUILTIN_MARKETPLACE_ID);
  const [entries, setEntries] = useState<MarketplaceEntry[]>([]);
  const [loadingMarkets, setLoadingMarkets] = useState(true);
  const [loadingEntries, setLoadingEntries] = useState(false);
  const [listError, setListError] = useState("");
  const [search, setSearch] = useState("");
  const [view, setView] = useState<View>(props.initialEntry ? { kind: "entry", entry: props.initialEntry } : { kind: "list" });
  const [installing, setInstalling] = useState(false);
  const [adding, setAdding] = useState(false);
  const [originBusy, setOriginBusy] = useState(false);
  const busy = installing || adding || originBusy;
  const selectedRef = useRef(selected);
  selectedRef.current = selected;

  const loadMarkets = useCallback(async () => {
    setLoadingMarkets(true);
    try {
      const list = await client.marketplaces();
      setMarkets(list);
      setMarketsLoaded(true);
      if (!list.some((m) => m.id === selectedRef.current)) setSelected(BUILTIN_MARKETPLACE_ID);
      return list;
    } catch (e) {
      setListError(errorMessage(e));
      return null;
    } finally {
      setLoadingMarkets(false);
    }
  }, [client]);

  useEffect(() => {
    void loadMarkets();
  }, [loadMarkets]);

  const loadEntries = useCallback(async () => {
    setListError("");
    setLoadingEntries(true);
    try {
      setEntries(await client.marketplaceEntries(selected));
    } catch (e) {
      setEntries([]);
      setListError(errorMessage(e));
    } finally {
      setLoadingEntries(false);
    }
  }, [client, selected]);

  useEffect(() => {
    if (marketsLoaded && view.kind === "list") void loadEntries();
  }, [marketsLoaded, view.kind, loadEntries]);

  const market = markets.find((m) => m.id === selected);
  const toList = () => {
    if (!busy) setView({ kind: "list" });
  };

  const refresh = async () => {
    if (!market || busy) return;
    setOriginBusy(true);
    try {
      await client.refreshMarketplace(market.id);
      await loadMarkets();
      await loadEntries();
      showToast(t("Índice actualizado"));
    } catch (e) {
      showToast(errorMessage(e), "err");
    } finally {
      setOriginBusy(false);
    }
  };

  const removeMarket = async () => {
    if (!market || busy) return;
    if (!window.confirm(t("¿Quitar el marketplace «{name}»? Los plugins ya instalados se quedan.", { name: market.name }))) return;
    setOriginBusy(true);
    try {
      await client.deleteMarketplace(market.id);
      setSelected(BUILTIN_MARKETPLACE_ID);
      await loadMarkets();
      showToast(t("Marketplace quitado"));
    } catch (e) {
      showToast(errorMessage(e), "err");
    } finally {
      setOriginBusy(false);
    }
  };

  // Escape steps back from the add and entry views; from the list (and on the backdrop) it closes.
  const onKeyDownCapture = (e: React.KeyboardEvent) => {
    if (e.key !== "Escape") return;
    if (busy) {
      e.stopPropagation();
      return;
    }
    if (view.kind !== "list") {
      e.stopPropagation();
      setView({ kind: "list" });
    }
  };

  const shown = entries.filter((e) => matchesSearch(e, search));
  const searching = search.trim() !== "";
  const builtinSelected = !market || market.builtin || market.id === BUILTIN_MARKETPLACE_ID;

  return (
    <Modal title={t("Marketplace de plugins")} onDismiss={busy ? undefined : props.onClose} wide testId="marketplace-browser">
      <div onKeyDown={onKeyDownCapture}>
        {view.kind === "entry" && (
          <MarketplaceEntryView
            client={client}
            entry={view.entry}
            market={markets.find((m) => m.id === view.entry.marketplaceId)}
            installed={props.installed}
            busy={busy}
            onBack={toList}
            onClose={props.onClose}
            onInstalling={setInstalling}
            onInstalled={props.onInstalled}
            onLocked={props.onLocked}
          />
        )}
        {view.kind === "add" && (
          <MarketplaceAddView
            client={client}
            marketsLoaded={marketsLoaded}
            knownIds={markets.map((m) => m.id)}
            reload={loadMarkets}
            onAdding={setAdding}
            onBack={toList}
            onUse={(m) => {
              setSelected(m.id);
              setSearch("");
              setView({ kind: "list" });
              showToast(t("Marketplace agregado: {name}", { name: m.name }));
            }}
            onLocked={props.onLocked}
          />
        )}
        {view.kind === "list" && (
          <div data-testid="marketplace-list">
            <p className="modal-sub">
              {t("Cada plugin le enseña a tu agente algo nuevo. Kelo revisa el contenido en busca de señales conocidas, pero no puede garantizar lo que hace un plugin de otra persona.")}
            </p>
            <div className="pl-origins" role="group" aria-label={t("Origen")}>
              {markets.map((m) => (
                <button
                  key={m.id}
                  type="button"
                  className={m.id === selected ? "pl-origin pl-origin-on" : "pl-origin"}
                  aria-pressed={m.id === selected}
                  disabled={busy}
                  onClick={() => {
                    setSelected(m.id);
                    setSearch("");
                  }}
                  data-testid="marketplace-origin"
                >
                  <strong>{m.builtin ? t("Verificados por Kelo") : m.name}</strong>
                  <small>{m.builtin ? t("Catálogo de Kelo") : t("De {owner}", { owner: m.owner })}</small>
                </button>
              ))}
              {!locked && (
                <button type="button" className="pl-origin" disabled={busy} onClick={() => setView({ kind: "add" })} data-testid="marketplace-add">
                  <strong>{t("+ Agregar marketplace")}</strong>
                  <small>{t("Desde GitHub")}</small>
                </button>
              )}
            </div>
            {locked && (
              <div className="box-warn" role="status">
                <strong>{t("Tu empresa desactivó los plugins de terceros")}</strong>
                <div>{t("Solo queda disponible el catálogo revisado por Kelo.")}</div>
              </div>
            )}
            {!builtinSelected && market && (
              <div className="pl-origin-tools">
                <p className="cx-note">{t("El índice no se actualiza solo. Actualízalo cuando quieras ver plugins nuevos.")}</p>
                <button type="button" className="btn btn-small" disabled={busy} onClick={() => void refresh()}>
                  {originBusy ? t("Actualizando…") : t("Actualizar índice")}
                </button>{" "}
                <button type="button" className="btn btn-small" disabled={busy} onClick={() => void removeMarket()}>
                  {t("Quitar marketplace")}
                </button>
              </div>
            )}
            {loadingMarkets ? (
              <p role="status">
                <span className="spinner" aria-hidden="true" /> {t("Cargando el catálogo…")}
              </p>
            ) : listError ? (
              <div className="box-err" role="alert">
                <strong>{t("No se pudo cargar el catálogo")}</strong>
                <div>{listError}</div>
              </div>
            ) : (
              <>
                {entries.length > SEARCH_THRESHOLD && (
                  <label className="field">
                    <span className="sr-only">{t("Buscar por nombre o descripción…")}</span>
                    <input type="search" value={search} placeholder={t("Buscar por nombre o descripción…")} onChange={(e) => setSearch(e.target.value)} data-testid="marketplace-search" />
                  </label>
                )}
                {loadingEntries ? (
                  <p role="status">{t("Cargando plugins…")}</p>
                ) : shown.length === 0 ? (
                  <p className="cx-note">{searching ? t("Ningún plugin coincide con la búsqueda.") : t("Este marketplace no tiene plugins listados.")}</p>
                ) : (
                  <div className="cx-grid">
                    {shown.map((e) => {
                      const icon = pluginIcon(e.name, e.label);
                      return (
                        <button key={`${e.marketplaceId}/${e.name}`} type="button" className="cx-tile" disabled={busy} onClick={() => setView({ kind: "entry", entry: e })} data-testid="marketplace-tile">
                          <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
                            {icon.letter}
                          </span>
                          <strong>
                            {e.label}
                            {entryInstalled(e, props.installed) && <span aria-label={t("instalado")}> ✓</span>}
                          </strong>
                          <small>{e.blurb}</small>
                          {!e.verificado && (
                            <small>
                              {t("Kelo no revisó este plugin")}
                              {e.author && <> · {t("Por {author}", { author: e.author })}</>}
                            </small>
                          )}
                        </button>
                      );
                    })}
                  </div>
                )}
              </>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}

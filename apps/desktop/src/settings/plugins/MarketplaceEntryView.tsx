// One marketplace entry: where it comes from, what it needs on this computer (reviewed entries),
// the kernel's review of its content, and installing it under the acceptance rule.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { Marketplace, MarketplaceEntry, Plugin, PluginPreview, RequirementCheck } from "../../kernel/records";
import { isWebUrl, openExternal } from "../../shell/bridge";
import { announceInstalled, ScanPanel, SkillsItInstalls, WhatToKnow } from "./ReviewPanels";
import { entryInstalled, isStaleReview, isThirdPartyLock, scanClass } from "./rules";

type EntryClient = Pick<KernelClient, "previewPlugin" | "installPlugin" | "catalogRequirements">;

export interface EntryViewProps {
  client: EntryClient;
  entry: MarketplaceEntry;
  market: Marketplace | undefined;
  installed: Plugin[];
  busy: boolean;
  onBack: () => void;
  onClose: () => void;
  onInstalling: (v: boolean) => void;
  onInstalled: () => void;
  onLocked: () => void;
}

function open(url: string) {
  if (isWebUrl(url)) void openExternal(url).catch(() => undefined);
}

export function MarketplaceEntryView(props: EntryViewProps) {
  const { client, entry, market, busy } = props;
  const [reqs, setReqs] = useState<RequirementCheck[] | null>(null);
  const [reqsFailed, setReqsFailed] = useState(false);
  const [preview, setPreview] = useState<PluginPreview | null>(null);
  const [reviewing, setReviewing] = useState(false);
  const [accepted, setAccepted] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  const [stale, setStale] = useState(false);
  const isInstalled = entryInstalled(entry, props.installed);

  const review = useCallback(async () => {
    setReviewing(true);
    setError("");
    setStale(false);
    setPreview(null);
    setAccepted(false);
    try {
      setPreview(await client.previewPlugin(entry.source));
    } catch (e) {
      if (isThirdPartyLock(e)) props.onLocked();
      setError(errorMessage(e));
    } finally {
      setReviewing(false);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [client, entry]);

  useEffect(() => {
    void review();
    if (!entry.verificado) return;
    client
      .catalogRequirements(entry.name)
      .then(setReqs)
      .catch(() => {
        // Not being able to check is not the same as needing nothing: say so.
        setReqsFailed(true);
        setReqs([]);
      });
  }, [client, entry, review]);

  const cls = preview ? scanClass(preview.scan) : null;
  const canInstall = !!preview && cls !== "blocking" && (cls !== "warnings" || accepted) && !installing && !reviewing && !stale && !busy;

  const install = async () => {
    if (!canInstall || !preview) return;
    setInstalling(true);
    props.onInstalling(true);
    setError("");
    try {
      const plugin = await client.installPlugin({
        source: entry.source,
        catalogId: entry.verificado ? entry.name : undefined,
        acceptScan: cls === "warnings" ? preview.scanHash : undefined,
      });
      props.onInstalling(false);
      announceInstalled(plugin, plugin.label || entry.label);
      props.onInstalled();
      props.onClose();
    } catch (e) {
      if (isThirdPartyLock(e)) props.onLocked();
      if (isStaleReview(e)) {
        setPreview(null);
        setAccepted(false);
        setStale(true);
      } else {
        setError(errorMessage(e));
      }
      setInstalling(false);
      props.onInstalling(false);
    }
  };

  const missing = (reqs ?? []).some((r) => !r.ok && !r.unknown);
  const pin = entry.source.sha ? t("Fijado a una versión concreta") : entry.source.ref ? t("Versión: {ref}", { ref: entry.source.ref }) : t("Usa la versión más reciente del proyecto");
  const origin = market?.builtin || entry.marketplaceId === "kelo" ? t("Verificados por Kelo") : t("{name} (de {owner})", { name: market?.name || "—", owner: market?.owner || "—" });
  const subtitle = [entry.author ? t("Por {author}", { author: entry.author }) : "", entry.category || (entry.verificado ? t("Catálogo de Kelo") : t("Marketplace ajeno"))].filter(Boolean).join(" · ");

  return (
    <div className="pl-entry" data-testid="marketplace-entry">
      <button type="button" className="link-btn" onClick={() => !busy && props.onBack()}>
        <span aria-hidden="true">← </span>
        {t("Volver al marketplace")}
      </button>
      <h3 className="pl-entry-title">{entry.label}</h3>
      <p className="modal-sub">{subtitle}</p>
      <p>{entry.description || entry.blurb}</p>
      <p className="cx-note">
        {t("Origen")}: {origin}
      </p>
      <p className="cx-note" data-testid="entry-pin">
        {pin}
      </p>
      {!entry.verificado && <p className="box-warn">{t("Kelo no revisó este plugin. Quedará en pausa hasta que lo actives.")}</p>}
      {entry.homepage && isWebUrl(entry.homepage) && (
        <button type="button" className="link-btn" onClick={() => open(entry.homepage ?? "")}>
          {t("Ver su página")} <span aria-hidden="true">↗</span>
        </button>
      )}

      {entry.verificado && (
        <div className="pl-reqs" data-testid="entry-requirements">
          <h4>{t("Lo que necesita en tu equipo")}</h4>
          {reqs === null ? (
            <p role="status">{t("Revisando tu equipo…")}</p>
          ) : reqsFailed ? (
            <p>
              <span aria-hidden="true">• </span>
              {t("No se pudo comprobar en este momento.")}
            </p>
          ) : reqs.length === 0 ? (
            <p>
              <span aria-hidden="true">✓ </span>
              {t("No necesita nada extra")}
            </p>
          ) : (
            <ul>
              {reqs.map((r) => (
                <li key={r.id} data-testid="requirement" data-ok={r.ok ? "yes" : r.unknown ? "unknown" : "no"}>
                  <span aria-hidden="true">{r.ok ? "✓" : r.unknown ? "•" : "⚠"} </span>
                  <strong>{r.label}</strong> — {r.ok ? r.detail : r.unknown ? t("No se pudo comprobar en este momento.") : r.hint}
                  {!r.ok && !r.unknown && r.helpUrl && isWebUrl(r.helpUrl) && (
                    <>
                      {" "}
                      <button type="button" className="link-btn" onClick={() => open(r.helpUrl ?? "")}>
                        {t("Cómo instalarlo")} <span aria-hidden="true">↗</span>
                      </button>
                    </>
                  )}
                </li>
              ))}
            </ul>
          )}
          {missing && <p className="cx-note">{t("Puedes instalarlo igual: las habilidades quedan listas y tu agente las usará en cuanto esto esté disponible en tu equipo.")}</p>}
        </div>
      )}

      <h4>{t("Revisión del contenido")}</h4>
      {reviewing && (
        <div className="pl-busy" role="status">
          <span className="spinner" aria-hidden="true" /> <strong>{t("Revisando el contenido…")}</strong>
          <p>{t("Kelo lo descarga y lo lee. No ejecuta nada del plugin.")}</p>
        </div>
      )}
      {installing && (
        <div className="pl-busy" role="status">
          <span className="spinner" aria-hidden="true" /> <strong>{t("Instalando {label}…", { label: entry.label })}</strong>
          <p>{t("Kelo descarga el contenido, lo revisa y copia las habilidades. No ejecuta nada del plugin.")}</p>
        </div>
      )}
      {error && (
        <div className="box-err" role="alert" data-testid="entry-error">
          <strong>{t("No se pudo instalar")}</strong>
          <div>{error}</div>
        </div>
      )}
      {stale && (
        <div className="box-err" role="alert" data-testid="entry-stale">
          <strong>{t("Hay que revisar de nuevo")}</strong>
          <div>{t("El contenido cambió desde que lo revisaste. Vuelve a revisarlo antes de instalar.")}</div>
          <button type="button" className="btn btn-small" disabled={reviewing || installing} onClick={() => void review()}>
            {t("Revisar de nuevo")}
          </button>
        </div>
      )}
      {preview && (
        <div className="pl-preview">
          <SkillsItInstalls preview={preview} />
          <ScanPanel preview={preview} accepted={accepted} onAccept={setAccepted} disabled={installing} />
          <WhatToKnow paused={!entry.verificado} />
        </div>
      )}

      <div className="modal-actions">
        <button type="button" className="btn" disabled={busy} onClick={props.onClose}>
          {t("Cancelar")}
        </button>
        {preview && !stale && (
          <button type="button" className="btn" disabled={reviewing || installing} onClick={() => void review()}>
            {t("Revisar de nuevo")}
          </button>
        )}
        <button type="button" className="btn btn-accent" disabled={!canInstall} onClick={() => void install()} data-testid="entry-install">
          {installing ? t("Instalando…") : isInstalled ? t("Volver a instalar") : t("Instalar")}
        </button>
      </div>
    </div>
  );
}

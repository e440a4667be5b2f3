// The import dialog: a plugin from GitHub or from a folder, reviewed by the kernel before it can
// be installed. The review is bound to its content: a stale one must be done again.
import { useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { PluginPreview, PluginSource } from "../../kernel/records";
import { pickFolder } from "../../shell/bridge";
import { Modal } from "../../ui/Modal";
import { announceInstalled, ScanPanel, SkillsItInstalls, WhatToKnow } from "./ReviewPanels";
import { isStaleReview, isThirdPartyLock, normalizeGithub, scanClass } from "./rules";

type ImportClient = Pick<KernelClient, "previewPlugin" | "installPlugin">;

export interface ImportDialogProps {
  client: ImportClient;
  onClose: () => void;
  onInstalled: () => void;
  onLocked: () => void;
}

type Tab = "github" | "folder";

export function ImportDialog({ client, onClose, onInstalled, onLocked }: ImportDialogProps) {
  const [tab, setTab] = useState<Tab>("github");
  const [address, setAddress] = useState("");
  const [ref, setRef] = useState("");
  const [subdir, setSubdir] = useState("");
  const [path, setPath] = useState("");
  const [preview, setPreview] = useState<PluginPreview | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [error, setError] = useState("");
  const [stale, setStale] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const [installing, setInstalling] = useState(false);
  const busy = reviewing || installing;

  const source = ((): PluginSource | null => {
    if (tab === "folder") return path.trim() ? { kind: "local", path: path.trim() } : null;
    const repo = normalizeGithub(address);
    if (!repo) return null;
    const s: PluginSource = { kind: "github", repo };
    if (ref.trim()) s.ref = ref.trim();
    if (subdir.trim()) s.subdir = subdir.trim();
    return s;
  })();

  const drop = () => {
    setPreview(null);
    setAccepted(false);
    setError("");
    setStale(false);
  };
  const edit = (set: (v: string) => void) => (v: string) => {
    set(v);
    drop();
  };

  const review = async () => {
    if (!source || busy) return;
    drop();
    setReviewing(true);
    try {
      setPreview(await client.previewPlugin(source));
    } catch (e) {
      if (isThirdPartyLock(e)) {
        onLocked();
        onClose();
        return;
      }
      setError(errorMessage(e));
    } finally {
      setReviewing(false);
    }
  };

  const cls = preview ? scanClass(preview.scan) : null;
  const canInstall = !!preview && !!source && cls !== "blocking" && (cls !== "warnings" || accepted) && !busy && !stale;

  const install = async () => {
    if (!canInstall || !preview || !source) return;
    setInstalling(true);
    setError("");
    try {
      const plugin = await client.installPlugin({ source, acceptScan: cls === "warnings" ? preview.scanHash : undefined });
      announceInstalled(plugin, plugin.label || preview.label);
      onInstalled();
      onClose();
    } catch (e) {
      if (isThirdPartyLock(e)) {
        onLocked();
        onClose();
        return;
      }
      if (isStaleReview(e)) {
        setPreview(null);
        setAccepted(false);
        setStale(true);
      } else {
        setError(errorMessage(e));
      }
      setInstalling(false);
    }
  };

  const choose = async () => {
    const chosen = await pickFolder(t("Elige la carpeta del plugin")).catch(() => null);
    if (chosen) edit(setPath)(chosen);
  };

  return (
    <Modal title={t("Importar un plugin")} onDismiss={busy ? undefined : onClose} wide testId="import-dialog">
      <p className="modal-sub">{t("Tráelo desde GitHub o desde una carpeta de este equipo. Kelo lo revisa antes de instalarlo.")}</p>
      <div className="pl-tabs" role="tablist" aria-label={t("Importar un plugin")}>
        {(["github", "folder"] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? "pl-tab pl-tab-on" : "pl-tab"}
            disabled={busy}
            onClick={() => {
              setTab(id);
              drop();
            }}
          >
            {id === "github" ? t("Desde GitHub") : t("Desde una carpeta")}
          </button>
        ))}
      </div>

      {tab === "github" ? (
        <div className="pl-fields" role="tabpanel">
          <label className="field">
            <span>{t("Dirección en GitHub")}</span>
            <input value={address} placeholder="usuario/proyecto" disabled={busy} onChange={(e) => edit(setAddress)(e.target.value)} data-autofocus data-testid="import-address" />
            <small className="field-hint">{t("Puedes pegar la dirección completa; Kelo se queda con lo que necesita.")}</small>
          </label>
          <label className="field">
            <span>{t("Versión o rama (opcional)")}</span>
            <input value={ref} placeholder="main" disabled={busy} onChange={(e) => edit(setRef)(e.target.value)} data-testid="import-ref" />
          </label>
          <label className="field">
            <span>{t("Carpeta dentro del proyecto (opcional)")}</span>
            <input value={subdir} placeholder="plugins/mi-plugin" disabled={busy} onChange={(e) => edit(setSubdir)(e.target.value)} data-testid="import-subdir" />
            <small className="field-hint">{t("Úsala solo si el plugin no está en la raíz.")}</small>
          </label>
        </div>
      ) : (
        <div className="pl-fields" role="tabpanel">
          <label className="field">
            <span>{t("Carpeta del plugin en este equipo")}</span>
            <span className="pl-path-row">
              <input value={path} placeholder="/Users/tu-nombre/plugins/mi-plugin" disabled={busy} onChange={(e) => edit(setPath)(e.target.value)} data-testid="import-path" />
              <button type="button" className="btn btn-small" disabled={busy} onClick={() => void choose()}>
                {t("Elegir…")}
              </button>
            </span>
            <small className="field-hint">{t("La ruta completa de la carpeta, tal como aparece en tu equipo.")}</small>
          </label>
        </div>
      )}

      {reviewing && (
        <div className="pl-busy" role="status">
          <span className="spinner" aria-hidden="true" /> <strong>{t("Revisando el contenido…")}</strong>
          <p>{t("Kelo lo descarga y lo lee. No ejecuta nada del plugin.")}</p>
        </div>
      )}
      {installing && (
        <div className="pl-busy" role="status">
          <span className="spinner" aria-hidden="true" /> <strong>{t("Instalando las habilidades…")}</strong>
        </div>
      )}
      {error && (
        <div className="box-err" role="alert" data-testid="import-error">
          <strong>{preview ? t("No se pudo instalar") : t("No se pudo revisar")}</strong>
          <div>{error}</div>
        </div>
      )}
      {stale && (
        <div className="box-err" role="alert" data-testid="import-stale">
          <strong>{t("Hay que revisar de nuevo")}</strong>
          <div>{t("El contenido cambió desde que lo revisaste. Vuelve a revisarlo antes de instalar.")}</div>
          <button type="button" className="btn btn-small" disabled={busy || !source} onClick={() => void review()}>
            {t("Revisar de nuevo")}
          </button>
        </div>
      )}

      {preview && (
        <div className="pl-preview" data-testid="import-preview">
          <strong>
            {preview.label}
            {preview.version && <> · {preview.version}</>}
          </strong>
          <p>
            {preview.blurb}
            {preview.author && <> · {t("Por {author}", { author: preview.author })}</>}
          </p>
          {preview.replaces && <p className="box-warn">{t("Ya tienes este plugin: al instalar se reemplaza por esta versión.")}</p>}
          <SkillsItInstalls preview={preview} />
          <ScanPanel preview={preview} accepted={accepted} onAccept={setAccepted} disabled={busy} />
          <WhatToKnow paused />
        </div>
      )}

      <div className="modal-actions">
        <button type="button" className="btn" disabled={busy} onClick={onClose}>
          {t("Cancelar")}
        </button>
        <button type="button" className="btn" disabled={!source || busy} onClick={() => void review()} data-testid="import-review">
          {reviewing ? t("Revisando…") : preview ? t("Revisar de nuevo") : t("Revisar")}
        </button>
        <button type="button" className="btn btn-accent" disabled={!canInstall} onClick={() => void install()} data-testid="import-install">
          {installing ? t("Instalando…") : t("Instalar")}
        </button>
      </div>
    </Modal>
  );
}

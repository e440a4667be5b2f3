// The skills and plugins sections and the Kelo catalog, with the import dialog and the marketplace
// browser they open. It holds the page state of this area: installed plugins, skills, catalog, the
// one reinstall and one skill switch that may run, and the outside-plugins lock.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import { catalogEntry, type CatalogPlugin, type MarketplaceEntry, type Plugin, type PluginSkill } from "../../kernel/records";
import { showToast } from "../../ui/toast";
import { ImportDialog } from "./ImportDialog";
import { MarketplaceBrowser } from "./MarketplaceBrowser";
import { groupSkills, isThirdPartyLock, pluginIcon, scanClass, skillKey, skillsInUse } from "./rules";
import "../connections/connections.css";
import "./plugins.css";

export type PluginSection = "skills" | "plugins" | "catalog";

export interface PluginsAreaProps {
  client: KernelClient;
  active: boolean;
  sections: readonly PluginSection[];
}

interface Data {
  plugins: Plugin[];
  skills: PluginSkill[];
  catalog: CatalogPlugin[];
}

function originLine(p: Plugin): string {
  let origin: string;
  if (p.catalogId) origin = t("del catálogo de Kelo");
  else if (p.source.kind === "github") origin = t("desde GitHub");
  else if (p.source.kind === "marketplace") origin = t("de un marketplace");
  else origin = t("desde una carpeta de este equipo");
  const parts = [origin];
  if (p.version) parts.push(p.version);
  if (!p.catalogId) parts.push(t("no revisado por Kelo"));
  return parts.join(" · ");
}

export function PluginsArea({ client, active, sections }: PluginsAreaProps) {
  const [data, setData] = useState<Data>({ plugins: [], skills: [], catalog: [] });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [locked, setLocked] = useState(false);
  const [reinstalling, setReinstalling] = useState<string | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const [importing, setImporting] = useState(false);
  const [browser, setBrowser] = useState<{ entry?: MarketplaceEntry } | null>(null);
  const showCatalog = sections.includes("catalog");

  const load = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      const [plugins, skills, catalog] = await Promise.all([
        client.plugins(),
        client.pluginSkills(),
        showCatalog ? client.pluginCatalog() : Promise.resolve([] as CatalogPlugin[]),
      ]);
      setData({ plugins, skills, catalog });
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setLoading(false);
    }
  }, [client, showCatalog]);

  useEffect(() => {
    if (active) void load();
  }, [active, load]);

  const lock = () => setLocked(true);

  const toggleSkill = async (s: PluginSkill, plugin: Plugin | undefined) => {
    if (switching || !plugin || plugin.status !== "active") return;
    setSwitching(skillKey(s.pluginId, s.name));
    try {
      await client.setSkillEnabled(s.pluginId, s.name, !s.enabled);
      showToast(s.enabled ? t("«{name}» apagada", { name: s.name }) : t("«{name}» encendida", { name: s.name }));
    } catch (e) {
      showToast(errorMessage(e), "err");
    } finally {
      setSwitching(null);
      void load();
    }
  };

  const togglePlugin = async (p: Plugin) => {
    if (p.status === "error") return;
    const next = p.status === "active" ? "disabled" : "active";
    if (next === "active" && !p.catalogId) {
      const ask = t("Al activar «{label}», sus habilidades entran en juego en las conversaciones del agente (Claude Code en todo tu equipo). ¿Seguir?", { label: p.label });
      if (!window.confirm(ask)) return;
    }
    try {
      await client.patchPlugin(p.id, next);
      showToast(next === "active" ? t("{label} activado", { label: p.label }) : t("{label} en pausa", { label: p.label }));
    } catch (e) {
      if (isThirdPartyLock(e)) lock();
      showToast(errorMessage(e), "err");
    }
    void load();
  };

  const removePlugin = async (p: Plugin) => {
    if (!window.confirm(t("¿Quitar {label}? Tu agente pierde las habilidades que trae y se borran de este equipo.", { label: p.label }))) return;
    try {
      await client.deletePlugin(p.id);
      showToast(t("{label} eliminado", { label: p.label }));
      void load();
    } catch (e) {
      showToast(errorMessage(e), "err");
    }
  };

  const reinstall = async (p: Plugin) => {
    if (reinstalling) return;
    setReinstalling(p.id);
    try {
      const preview = await client.previewPlugin(p.source);
      const cls = scanClass(preview.scan);
      if (cls === "blocking") {
        showToast(t("No se puede reinstalar: la revisión encontró contenido oculto o engañoso."), "err");
        return;
      }
      if (cls === "warnings") {
        const ask = t("La revisión encontró avisos en «{label}». ¿Reinstalar de todos modos? (quedará como estaba respecto a activo/pausa)", { label: p.label });
        if (!window.confirm(ask)) return;
      }
      await client.installPlugin({ source: p.source, catalogId: p.catalogId, acceptScan: cls === "warnings" ? preview.scanHash : undefined });
      showToast(t("{label} quedó reinstalado", { label: p.label }));
    } catch (e) {
      if (isThirdPartyLock(e)) lock();
      showToast(errorMessage(e), "err");
    } finally {
      setReinstalling(null);
      void load();
    }
  };

  const quiet = !loading && !error;
  const pluginById = new Map(data.plugins.map((p) => [p.id, p]));
  const groups = groupSkills(data.plugins, data.skills);

  const skillsSection = sections.includes("skills") && data.plugins.length > 0 && (
    <section className="pl-section" aria-labelledby="pl-skills" data-testid="skills-section">
      <h3 id="pl-skills">{t("Habilidades de tu agente")}</h3>
      {quiet && data.skills.length === 0 && (
        <p className="cx-note">{t("Cuando instales un plugin, aquí aparecen las habilidades que trae. Cada una le enseña a tu agente a hacer algo concreto — enciéndelas o apágalas una por una.")}</p>
      )}
      {groups.map((g) => (
        <div key={g.pluginId} className="pl-skill-group">
          <h4>{g.title}</h4>
          <ul className="cx-rows">
            {g.skills.map((s) => {
              const plugin = pluginById.get(s.pluginId);
              const key = skillKey(s.pluginId, s.name);
              const busy = switching === key;
              const usable = !!plugin && plugin.status === "active";
              const title =
                plugin?.status === "error"
                  ? t("El plugin está dañado: reinstálalo o quítalo.")
                  : !usable
                    ? t("El plugin está en pausa: enciéndelo para usar sus habilidades.")
                    : s.enabled
                      ? t("Apagar esta habilidad")
                      : t("Encender esta habilidad");
              return (
                <li key={key} className="cx-row" data-testid="skill-row">
                  <span className="cx-row-main">
                    <span>
                      <span className={s.enabled ? "cx-dot" : "cx-dot pl-dot-off"} aria-hidden="true" /> {s.name}
                    </span>
                    {s.description && <small>{s.description}</small>}
                    {!s.verificado && <small>{t("no revisado por Kelo")}</small>}
                  </span>
                  <button
                    type="button"
                    className={s.enabled ? "icon-btn btn-on" : "icon-btn"}
                    title={title}
                    aria-label={`${title}: ${s.name}`}
                    aria-pressed={s.enabled}
                    disabled={!usable || busy}
                    onClick={() => void toggleSkill(s, plugin)}
                  >
                    {busy ? "…" : "⏻"}
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
      {data.skills.length > 0 && <p className="cx-note">{t("Cuando una habilidad está encendida, tu agente puede usarla en las conversaciones.")}</p>}
    </section>
  );

  const pluginsSection = sections.includes("plugins") && (
    <section className="pl-section" aria-labelledby="pl-plugins" data-testid="plugins-section">
      <h3 id="pl-plugins">{t("Plugins instalados")}</h3>
      {locked && (
        <div className="box-warn" role="status" data-testid="third-party-lock">
          <strong>{t("Tu empresa desactivó los plugins de terceros")}</strong>
          <div>{t("Puedes seguir usando e instalando solo el catálogo revisado por Kelo.")}</div>
        </div>
      )}
      {quiet && data.plugins.length === 0 && (
        <p className="cx-note">{t("Aún no tienes plugins. Un plugin le enseña a tu agente a hacer algo nuevo — por ejemplo, crear videos.")}</p>
      )}
      <ul className="cx-rows">
        {data.plugins.map((p) => {
          const icon = pluginIcon(p.catalogId ?? p.id, p.label);
          const inUse = skillsInUse(p);
          const damaged = p.status === "error";
          const badgeTitle =
            p.status === "disabled"
              ? t("En pausa: tu agente no usa estas habilidades")
              : p.skills.length > 0 && inUse === 0
                ? t("El plugin está activo, pero ninguna habilidad está en juego")
                : t("Tu agente puede usar estas habilidades ahora mismo");
          return (
            <li key={p.id} className={`cx-row${p.status === "active" ? "" : " pl-row-dim"}${damaged ? " pl-row-damaged" : ""}`} data-testid="plugin-row" data-status={p.status}>
              <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
                {icon.letter}
              </span>
              <span className="cx-row-main">
                <span>
                  {p.label} <span className={p.status === "active" ? "cx-dot" : damaged ? "cx-dot cx-dot-bad" : "cx-dot pl-dot-off"} aria-hidden="true" />
                </span>
                <small>{originLine(p)}</small>
                <small>{p.skills.length === 0 ? t("sin habilidades") : t("{n} de {total} en juego", { n: inUse, total: p.skills.length })}</small>
                {damaged && <small className="text-err">{t("El contenido en disco no coincide con lo instalado. Reinstálalo o quítalo.")}</small>}
              </span>
              {damaged ? (
                <>
                  <span className="cx-badge pl-badge-bad" title={t("Integridad alterada")}>
                    {t("dañado")}
                  </span>
                  <button type="button" className="icon-btn" title={t("Reinstalar")} aria-label={`${t("Reinstalar")} ${p.label}`} disabled={reinstalling === p.id} onClick={() => void reinstall(p)}>
                    {reinstalling === p.id ? "…" : "↻"}
                  </button>
                </>
              ) : (
                <>
                  <span className="cx-badge" title={badgeTitle}>
                    {p.status === "active" ? t("activo") : t("en pausa")}
                  </span>
                  <button
                    type="button"
                    className={p.status === "active" ? "icon-btn btn-on" : "icon-btn"}
                    title={p.status === "active" ? t("Poner en pausa") : t("Activar")}
                    aria-label={`${p.status === "active" ? t("Poner en pausa") : t("Activar")} ${p.label}`}
                    onClick={() => void togglePlugin(p)}
                  >
                    ⏻
                  </button>
                </>
              )}
              <button type="button" className="icon-btn" title={t("Quitar plugin")} aria-label={`${t("Quitar plugin")} ${p.label}`} onClick={() => void removePlugin(p)}>
                ×
              </button>
            </li>
          );
        })}
      </ul>
      {!locked && (
        <>
          <button type="button" className="link-btn" onClick={() => setImporting(true)} data-testid="open-import">
            {t("+ Importar desde GitHub o carpeta")}
          </button>
          <p className="cx-note">
            {t("Un plugin le agrega habilidades a tu agente. Kelo lo revisa y no lo ejecuta al instalarlo, pero un plugin ajeno puede darle instrucciones que el agente sigue como si vinieran de ti: instala solo lo que reconozcas.")}
          </p>
        </>
      )}
    </section>
  );

  const catalogSection = showCatalog && (
    <section className="pl-section" aria-labelledby="pl-catalog" data-testid="catalog-section">
      <h3 id="pl-catalog">{t("Catálogo de Kelo")}</h3>
      <button type="button" className="link-btn" onClick={() => setBrowser({})} data-testid="open-marketplace">
        {t("Explorar marketplace")}
      </button>
      {quiet && data.catalog.length === 0 && <p className="cx-note">{t("El catálogo no devolvió entradas.")}</p>}
      <ul className="cx-rows">
        {data.catalog.map((c) => {
          const icon = pluginIcon(c.id, c.label);
          const installed = data.plugins.some((p) => p.catalogId === c.id);
          return (
            <li key={c.id} className="cx-row" data-testid="catalog-row">
              <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
                {icon.letter}
              </span>
              <span className="cx-row-main">
                <strong>{c.label}</strong>
                <small>
                  {c.blurb}
                  {c.author && <> · {c.author}</>}
                </small>
              </span>
              {installed ? (
                <span className="cx-badge" title={t("Ya está instalado en este equipo")}>
                  {t("instalado")}
                </span>
              ) : (
                <button type="button" className="btn btn-small" title={t("Instalar desde el marketplace")} aria-label={t("Instalar {label}", { label: c.label })} onClick={() => setBrowser({ entry: catalogEntry(c) })}>
                  {t("Instalar")}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <p className="cx-note">{t("Kelo revisó estos plugins. Para instalar más o ver otros catálogos, abre el marketplace.")}</p>
    </section>
  );

  return (
    <div className="pl-area" data-testid="plugins-area">
      {error && !loading && (
        <div className="box-err" role="alert">
          <strong>{t("No se pudo hablar con el kernel")}</strong>
          <div>{error}</div>
          <button type="button" className="btn btn-small" onClick={() => void load()}>
            {t("Reintentar")}
          </button>
        </div>
      )}
      {skillsSection}
      {data.plugins.length === 0 && catalogSection}
      {pluginsSection}
      {data.plugins.length > 0 && catalogSection}
      {importing && <ImportDialog client={client} onClose={() => setImporting(false)} onInstalled={() => void load()} onLocked={lock} />}
      {browser && (
        <MarketplaceBrowser
          client={client}
          installed={data.plugins}
          initialEntry={browser.entry}
          locked={locked}
          onLocked={lock}
          onClose={() => setBrowser(null)}
          onInstalled={() => void load()}
        />
      )}
    </div>
  );
}

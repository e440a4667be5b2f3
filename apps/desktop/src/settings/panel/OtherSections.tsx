// Sections "Motores", "Conexiones" (with remote access), "Habilidades y plugins" and "Apariencia".
import { lang, setLang, t, type Lang } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import type { SetupStatus } from "../../kernel/records";
import { sandboxEnabled } from "../../kernel/records";
import { ConnectionsPage } from "../connections/ConnectionsPage";
import { PluginsArea } from "../plugins";
import type { SettingsController, SettingsSnapshot } from "./controller";
import { depName } from "./model";
import { Block, SwitchRow } from "./parts";

export function EnginesSection({ setup }: { setup: SetupStatus }) {
  return (
    <div className="set-section" data-testid="settings-engines">
      <Block
        title={t("Asistentes instalados")}
        help={t(
          "Qué es: los motores de agente que Kelo puede orquestar en este equipo. Consecuencia: si uno no está instalado, no podrás usarlo hasta instalarlo (desde Ajustes → Conexiones o reconfigurando).",
        )}
      >
        <ul className="set-list">
          <li className="set-row">
            <span className="set-row-main">
              <strong>Kernel</strong>
              <small>
                v{setup.version} · sandbox {sandboxEnabled(setup) ? t("activo") : t("apagado")}
              </small>
            </span>
            <span className="set-ok" role="img" aria-label={t("instalado")}>
              ✓
            </span>
          </li>
          {Object.entries(setup.deps ?? {}).map(([name, dep]) => (
            <li key={name} className="set-row" data-testid={`settings-dep-${name}`}>
              <span className="set-row-main">
                <strong>{depName(name)}</strong>
                <small>{dep?.ok ? <span className="mono">{dep.version ?? ""}</span> : t("no instalado")}</small>
              </span>
              {dep?.ok ? (
                <span className="set-ok" role="img" aria-label={t("instalado")}>
                  ✓
                </span>
              ) : (
                <span className="set-bad" role="img" aria-label={t("no instalado")}>
                  ✕
                </span>
              )}
            </li>
          ))}
        </ul>
      </Block>
    </div>
  );
}

export function ConnectionsSection({ client, ctl, s, active }: { client: KernelClient; ctl: SettingsController; s: SettingsSnapshot; active: boolean }) {
  const managed = s.relay?.managed === true;
  let state = t("desconectado — conéctalo para trabajarlo desde tu móvil o la web");
  if (managed) state = t("gestionado por tu empresa — ya visible en Kelo Code Web");
  else if (s.relay?.connected) state = t("conectado — este equipo aparece en tu móvil y en Kelo Code Web");
  let label = t("Conectar este equipo");
  if (s.relayBusy) label = "…";
  else if (s.relay?.connected) label = t("Desconectar");
  return (
    <div className="set-section" data-testid="settings-connections">
      <ConnectionsPage client={client} active={active} sections={["llm", "tools"]} />
      <Block title={t("Acceso desde otros dispositivos")}>
        <SwitchRow
          testId="settings-remote"
          title={t("Acceso remoto")}
          help={t(
            "Qué es: publica este equipo en tu cuenta Kelo para usarlo desde el móvil o Kelo Code Web. Consecuencia: conectado = aparece en tus otros dispositivos; desconectado = solo local. Si tu empresa lo gestiona, no puedes desconectarlo aquí.",
          )}
          state={state}
          button={
            managed
              ? undefined
              : {
                  label,
                  disabled: s.relayBusy || s.relay === null,
                  onClick: () => void (s.relay?.connected ? ctl.disconnectRelay() : ctl.connectRelay()),
                }
          }
        />
      </Block>
    </div>
  );
}


export function SkillsSection({ client, active }: { client: KernelClient; active: boolean }) {
  return (
    <div className="set-section" data-testid="settings-skills">
      <Block
        title={t("Habilidades y plugins")}
        help={t(
          "Qué es: un plugin es un paquete que instalas (por ejemplo «crear videos»); una habilidad es una capacidad concreta dentro de ese paquete. Consecuencia: instalas el plugin una vez y luego enciendes o apagas cada habilidad según lo que quieras que tu agente use.",
        )}
      >
        <p className="set-note">{t("Aquí ves lo instalado en este equipo y lo que ofrece el catálogo revisado por Kelo.")}</p>
      </Block>
      <PluginsArea client={client} active={active} sections={["skills", "plugins", "catalog"]} />
    </div>
  );
}

// Never translated: each names itself in its own language.
const LANGUAGES: readonly { id: Lang; name: string; blurb: string }[] = [
  { id: "es", name: "Español", blurb: "Interfaz y voz en español." },
  { id: "en", name: "English", blurb: "Interface and voice in English." },
];

export function AppearanceSection({ client, reload }: { client: Pick<KernelClient, "putLang">; reload: () => void }) {
  const current = lang();
  const choose = async (next: Lang) => {
    if (next === current) return;
    setLang(next);
    // The kernel speaks in the chosen language from now on; a kernel that does not answer in time
    // must not keep the page from switching.
    await client.putLang(next).catch(() => undefined);
    reload();
  };
  return (
    <div className="set-section" data-testid="settings-appearance">
      <Block title={t("Idioma")} help={t("Qué es: idioma de la interfaz y de la voz. Consecuencia: al cambiar, la app se recarga y el motor habla en ese idioma.")}>
        <div className="set-presets" role="radiogroup" aria-label={t("Idioma")}>
          {LANGUAGES.map((l) => (
            <button
              key={l.id}
              type="button"
              role="radio"
              lang={l.id}
              aria-checked={current === l.id}
              className={current === l.id ? "set-card set-card-on" : "set-card"}
              data-lang={l.id}
              onClick={() => void choose(l.id)}
            >
              <strong>{l.name}</strong>
              <small>{l.blurb}</small>
            </button>
          ))}
        </div>
      </Block>
    </div>
  );
}

// Section "Seguridad": preset, working folders, reading outside them, full trust, the sandbox and
// "Guardar permisos".
import { t } from "../../i18n";
import { pickFolder } from "../../shell/bridge";
import { AUDAZ_WARNING } from "../../shell/onboarding/model";
import type { SettingsController, SettingsSnapshot } from "./controller";
import { sandboxTexts, SETTINGS_PRESETS } from "./model";
import { Block, RiskConfirm, SwitchRow } from "./parts";

const READ_CONFIRM = t(
  "Normalmente Kelo solo puede LEER dentro de tus carpetas de trabajo. Con esto activado podrá leer cualquier archivo de tu usuario (documentos, descargas, otros proyectos) para tareas de investigación en todo tu equipo. Tus secretos (llaves, credenciales, contraseñas) siguen bloqueados por la línea roja, y escribir fuera de tus carpetas sigue pidiendo permiso. Ningún modo lo activa solo: es esta decisión tuya, y la puedes apagar cuando quieras.",
);
const TRUST_CONFIRM = t(
  "Con esto activado, Kelo puede hacer en tu computador lo que tú harías con tus manos: leer los archivos .env de tus proyectos, automatizar tu Mac con AppleScript, instalar herramientas y leer una contraseña puntual del Llavero. Lo que NUNCA se libera, ni con esto: destruir tu máquina, mandar secretos a internet, tocar tus llaves de identidad (~/.ssh, Llavero completo, credenciales de otras apps) o modificar la propia configuración de Kelo. Esa línea corta existe porque el riesgo real es que una página o archivo malicioso le dé órdenes a Kelo sin que tú lo veas. Ningún modo lo activa solo: es esta decisión tuya, y la puedes apagar cuando quieras.",
);

export function SecuritySection({ ctl, s, managed }: { ctl: SettingsController; s: SettingsSnapshot; managed: boolean }) {
  const noFolders = s.folders.length === 0;
  const sandbox = sandboxTexts(s.osSandbox, s.sandboxOn);
  const onOff = (on: boolean) => (on ? t("Apagar") : t("Activar"));

  let trustState: string;
  if (managed) trustState = t("Lo controla tu empresa — el dueño lo otorga desde el panel (Ajustes → Permisos no aplica en máquinas de empresa).");
  else if (s.fullTrust) trustState = t("ACTIVADO — Kelo puede todo lo que tú harías; la línea roja corta sigue en pie");
  else trustState = t("apagado — bloqueos amplios de seguridad (archivos .env, AppleScript, instaladores)");

  return (
    <div className="set-section" data-testid="settings-security">
      <Block
        title={t("Cómo decide Kelo qué puede hacer")}
        help={t(
          "Qué es: el nivel de autonomía al pedir permiso antes de actuar. Consecuencia: Cauteloso pregunta casi siempre; Equilibrado solo lo delicado; Audaz no pide permiso (salvo la línea roja de secretos y destrucción).",
        )}
      >
        <div className="set-presets" role="radiogroup" aria-label={t("Permisos")}>
          {SETTINGS_PRESETS.map((p) => (
            <button
              key={p.id}
              type="button"
              role="radio"
              aria-checked={s.preset === p.id}
              className={s.preset === p.id ? "set-card set-card-on" : "set-card"}
              data-preset={p.id}
              onClick={() => ctl.choosePreset(p.id)}
            >
              <strong>{p.name}</strong>
              <small>{p.description}</small>
            </button>
          ))}
        </div>
        {s.custom && <p className="set-note">{t("(hoy: configuración personalizada)")}</p>}
      </Block>

      <Block
        title={t("Carpetas de trabajo")}
        help={t(
          "Qué es: las carpetas donde Kelo puede trabajar por defecto (leer y escribir con menos fricción). Consecuencia: fuera de estas carpetas, escribir pide permiso; con lectura total apagada, tampoco lee fuera.",
        )}
      >
        <ul className="set-folders" data-testid="settings-folders">
          {s.folders.map((f) => (
            <li key={f}>
              <span className="mono">{f}</span>
              <button type="button" className="icon-btn" title={t("Quitar")} aria-label={`${t("Quitar")} ${f}`} onClick={() => ctl.removeFolder(f)}>
                ×
              </button>
            </li>
          ))}
        </ul>
        <button type="button" className="link-btn" onClick={() => void pickFolder(t("Elige una carpeta de trabajo")).then((p) => ctl.addFolder(p)).catch(() => undefined)}>
          {t("+ Agregar carpeta")}
        </button>
      </Block>

      <SwitchRow
        testId="settings-read"
        title={t("Leer todo el computador")}
        help={t(
          "Qué es: permite a Kelo LEER archivos fuera de tus carpetas de trabajo. Consecuencia: activado = puede investigar en todo tu usuario (documentos, descargas, otros proyectos); secretos y escritura fuera siguen protegidos. Ningún modo lo enciende solo.",
        )}
        state={s.openRead ? t("ACTIVADO — Kelo puede leer archivos fuera de tus carpetas de trabajo") : t("apagado — Kelo solo lee dentro de tus carpetas de trabajo")}
        loud={s.openRead}
        button={{ label: onOff(s.openRead), disabled: s.saving || noFolders, onClick: () => (s.openRead ? void ctl.setOpenRead(false) : ctl.ask("read")) }}
      />
      <SwitchRow
        testId="settings-trust"
        title={t("Permiso total")}
        help={t(
          "Qué es: relaja bloqueos amplios (.env, AppleScript, instaladores) para que Kelo pueda hacer lo que tú harías a mano. Consecuencia: activado = más poder operativo; la línea roja corta (exfiltrar secretos, destruir el sistema, tocar identidad) NUNCA se apaga. Ningún modo lo enciende solo.",
        )}
        state={trustState}
        loud={s.fullTrust && !managed}
        button={{
          label: onOff(s.fullTrust),
          disabled: s.saving || noFolders || managed,
          onClick: () => (s.fullTrust ? void ctl.setFullTrust(false) : ctl.ask("trust")),
        }}
      />
      <SwitchRow
        testId="settings-sandbox"
        title={t("Sandbox del sistema")}
        help={sandbox.help}
        state={sandbox.state}
        loud={!s.sandboxOn}
        button={{
          label: s.sandboxOn ? t("Apagar") : t("Encender"),
          disabled: s.saving,
          onClick: () => (s.sandboxOn ? ctl.ask("sandbox") : void ctl.setSandbox(true)),
        }}
      />

      <div className="set-actions">
        <button type="button" className="btn btn-accent" disabled={s.saving || noFolders} onClick={() => void ctl.savePermissions()}>
          {s.saving ? t("Guardando…") : t("Guardar permisos")}
        </button>
      </div>

      {s.confirm === "audaz" && (
        <RiskConfirm
          testId="settings-confirm-audaz"
          title={t("Modo Audaz — entiende el riesgo")}
          text={AUDAZ_WARNING}
          accept={t("Acepto el riesgo — activar Audaz")}
          busy={false}
          onAccept={() => ctl.acceptAudaz()}
          onCancel={() => ctl.dismiss()}
        />
      )}
      {s.confirm === "read" && (
        <RiskConfirm
          testId="settings-confirm-read"
          title={t("Leer todo el computador — entiende el riesgo")}
          text={READ_CONFIRM}
          accept={t("Acepto — activar lectura total")}
          busy={s.saving}
          onAccept={() => void ctl.setOpenRead(true)}
          onCancel={() => ctl.dismiss()}
        />
      )}
      {s.confirm === "trust" && (
        <RiskConfirm
          testId="settings-confirm-trust"
          title={t("Permiso total — entiende qué cambia")}
          text={TRUST_CONFIRM}
          accept={t("Acepto — activar permiso total")}
          busy={s.saving}
          onAccept={() => void ctl.setFullTrust(true)}
          onCancel={() => ctl.dismiss()}
        />
      )}
      {s.confirm === "sandbox" && (
        <RiskConfirm
          testId="settings-confirm-sandbox"
          title={t("Apagar el sandbox — entiende el riesgo")}
          text={sandbox.confirm}
          accept={t("Acepto el riesgo — apagar sandbox")}
          busy={s.saving}
          onAccept={() => void ctl.setSandbox(false)}
          onCancel={() => ctl.dismiss()}
        />
      )}
    </div>
  );
}

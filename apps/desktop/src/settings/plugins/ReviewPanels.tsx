// What every review shows, in the import dialog and the marketplace browser alike: the scan panel
// with its acceptance tick, the what-to-know panel, and the install outcome toast.
import { t } from "../../i18n";
import type { Plugin, PluginPreview } from "../../kernel/records";
import { showToast } from "../../ui/toast";
import { revealHidden, scanClass } from "./rules";

export function ScanPanel(props: { preview: PluginPreview; accepted: boolean; onAccept: (v: boolean) => void; disabled?: boolean }) {
  const { scan } = props.preview;
  const cls = scanClass(scan);
  if (cls === "clean") {
    return (
      <div className="pl-scan pl-scan-clean" data-testid="scan-panel" data-scan="clean">
        <strong>
          <span aria-hidden="true">✓ </span>
          {t("La revisión no encontró señales de las que busca")}
        </strong>
        <p>{t("Kelo miró {n} archivos. Esto no garantiza que el plugin sea inocuo: solo filtra patrones conocidos.", { n: scan.files })}</p>
      </div>
    );
  }
  const blocking = cls === "blocking";
  return (
    <div className={blocking ? "pl-scan pl-scan-block" : "pl-scan pl-scan-warn"} data-testid="scan-panel" data-scan={cls} role={blocking ? "alert" : undefined}>
      <strong>{blocking ? t("No se puede instalar: hay texto oculto o engañoso en las instrucciones") : t("Revisa esto antes de continuar")}</strong>
      {blocking && <p>{t("Apareció contenido invisible o disfrazado dentro de instrucciones que el agente obedece. Eso nunca es legítimo: no hay forma de aceptarlo.")}</p>}
      <ul className="pl-findings">
        {scan.findings.map((f, i) => (
          <li key={i} data-testid="scan-finding">
            <span className={f.severity === "high" ? "pl-sev pl-sev-high" : "pl-sev pl-sev-med"}>{f.severity === "high" ? t("grave") : t("aviso")}</span>{" "}
            <strong>{f.label}</strong>
            <div className="pl-finding-where">
              {f.file} — {f.detail}
            </div>
            {f.contexto !== undefined && <pre className="pl-contexto">{revealHidden(f.contexto)}</pre>}
          </li>
        ))}
      </ul>
      {cls === "warnings" && (
        <label className="pl-accept">
          <input type="checkbox" checked={props.accepted} disabled={props.disabled} onChange={(e) => props.onAccept(e.target.checked)} data-testid="scan-accept" />{" "}
          {t("Leí los avisos, entiendo el riesgo y quiero instalarlo igual")}
        </label>
      )}
    </div>
  );
}

export function WhatToKnow({ paused }: { paused: boolean }) {
  return (
    <ul className="pl-know" data-testid="what-to-know">
      <li>{t("Estas habilidades quedan disponibles para Claude Code en todo tu equipo, no solo dentro de Kelo.")}</li>
      <li>{t("Hoy solo las usa Claude. Codex y Gemini todavía no las ven.")}</li>
      <li>{t("No hay actualización automática: lo que instalas hoy es lo que corre hasta que lo vuelvas a instalar.")}</li>
      {paused && <li>{t("Quedará instalado en pausa: tu agente no lo usará hasta que lo actives.")}</li>}
    </ul>
  );
}

export function SkillsItInstalls({ preview }: { preview: PluginPreview }) {
  if (preview.skills.length === 0) return null;
  return (
    <div className="pl-preview-skills">
      <strong>{t("Habilidades que instala ({n})", { n: preview.skills.length })}</strong>
      <ul>
        {preview.skills.map((s) => (
          <li key={s.name}>
            <code>{s.name}</code>
            {s.description && <> — {s.description}</>}
          </li>
        ))}
      </ul>
    </div>
  );
}

export function announceInstalled(plugin: Plugin, label: string) {
  if (plugin.status === "disabled") {
    showToast(t("{label} quedó instalado en pausa. Actívalo cuando quieras que tu agente lo use.", { label }));
  } else {
    showToast(t("{label} quedó instalado. Ya puedes pedírselo a tu agente.", { label }));
  }
}

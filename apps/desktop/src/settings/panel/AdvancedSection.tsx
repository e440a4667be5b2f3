// Section "Avanzado": spending caps (or why there are none), the application and its updates, and
// stop / sign out / reconfigure.
import { useId } from "react";
import { t } from "../../i18n";
import type { SettingsController, SettingsSnapshot } from "./controller";
import { capLabel } from "./model";
import { Block } from "./parts";

export interface AdvancedSectionProps {
  ctl: SettingsController;
  s: SettingsSnapshot;
  subscriptionOnly: boolean;
  onSignOut: () => void;
  onReconfigure: () => void;
}

function Cap({ label, value, min, max, step, onChange }: { label: string; value: number; min: number; max: number; step: number; onChange: (v: number) => void }) {
  const id = useId();
  return (
    <div className="set-cap">
      <label htmlFor={id}>{label}</label>
      <input id={id} type="range" min={min} max={max} step={step} value={value} aria-valuetext={capLabel(value)} onChange={(e) => onChange(Number(e.target.value))} />
      <output htmlFor={id} className="mono">
        {capLabel(value)}
      </output>
    </div>
  );
}

export function AdvancedSection({ ctl, s, subscriptionOnly, onSignOut, onReconfigure }: AdvancedSectionProps) {
  const stopAll = () => {
    if (window.confirm(t("¿Detener TODO lo que Kelo está haciendo ahora mismo?"))) void ctl.stopAll();
  };
  return (
    <div className="set-section" data-testid="settings-advanced">
      {subscriptionOnly ? (
        <Block
          title={t("Presupuesto")}
          help={t("Qué es: topes de gasto en dólares cuando usas APIs de pago. Consecuencia: con suscripción de tarifa plana no aplican; no hay nada que configurar aquí.")}
          testId="settings-budget"
        >
          <p className="set-note">{t("Trabajas por suscripción (tarifa plana): no hay gasto medido ni topes en dólares que configurar.")}</p>
        </Block>
      ) : (
        <Block
          title={t("Presupuesto")}
          help={t("Qué es: límites de gasto diario y por tarea en dólares. Consecuencia: al llegar al tope, Kelo para de gastar hasta el siguiente período o hasta que lo subas.")}
          testId="settings-budget"
        >
          <Cap label={t("Tope diario")} value={s.dailyUsd} min={1} max={100} step={1} onChange={(v) => ctl.setCaps(v, s.sessionUsd)} />
          <Cap label={t("Tope por tarea")} value={s.sessionUsd} min={0.5} max={50} step={0.5} onChange={(v) => ctl.setCaps(s.dailyUsd, v)} />
          <div className="set-actions">
            <button type="button" className="btn btn-accent" disabled={s.saving} onClick={() => void ctl.saveBudget()}>
              {t("Guardar presupuesto")}
            </button>
          </div>
        </Block>
      )}

      <Block title={t("Aplicación")}>
        <div className="set-row" data-testid="settings-app">
          <span className="set-row-main">
            <strong>Kelo Code</strong>
            <small>
              {s.version ? `v${s.version}` : "app"} · {t("las actualizaciones llegan solas")}
            </small>
          </span>
          <button type="button" className="btn btn-small" disabled={s.checking} onClick={() => void ctl.checkUpdates()}>
            {s.checking ? t("Buscando…") : t("Buscar actualizaciones")}
          </button>
        </div>
      </Block>

      <div className="set-actions set-actions-split">
        <button type="button" className="btn btn-danger" onClick={stopAll}>
          {t("Detener todo")}
        </button>
        <button type="button" className="btn" onClick={onSignOut}>
          {t("Cerrar sesión")}
        </button>
        <button type="button" className="btn" onClick={onReconfigure}>
          {t("Reconfigurar Kelo Code")}
        </button>
      </div>
    </div>
  );
}

// The user's machines: one row each, online or not, and "Trabajar" to open the workspace on one.
// A token sign-in that must set a password asks for it here.
import { useEffect, useRef } from "react";
import { t } from "../../i18n";
import { osGlyph, type MachineRecord } from "./machines";

export const MIN_PASSWORD = 8;

export interface MachinesViewProps {
  greeting: string;
  member: boolean;
  machines: MachineRecord[] | null;
  error: string | null;
  busy: boolean;
  prompt: { value: string; saving: boolean } | null;
  onPrompt: (value: string) => void;
  onSavePassword: () => void;
  onPanel: () => void;
  onLeave: () => void;
  onWork: (m: MachineRecord) => void;
}

export function MachinesView(p: MachinesViewProps) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  return (
    <main className="pk-screen pk-top">
      <section className="pk-card pk-machines" aria-labelledby="pk-machines-title" data-testid="picker-machines">
        <h1 id="pk-machines-title" ref={heading} tabIndex={-1}>
          {t("Tus máquinas")}
        </h1>
        <p className="pk-sub">
          {t("Hola {name} — elige con cuál trabajar.", { name: p.greeting })}{" "}
          {!p.member && (
            <>
              <button type="button" className="link-btn pk-link" onClick={p.onPanel}>
                {t("ir al panel")}
              </button>{" "}
              ·{" "}
            </>
          )}
          <button type="button" className="link-btn pk-link" onClick={p.onLeave}>
            {t("salir")}
          </button>
        </p>
        {p.prompt && (
          <form
            className="box-ok pk-prompt"
            data-testid="password-prompt"
            onSubmit={(e) => {
              e.preventDefault();
              if (p.prompt && p.prompt.value.length >= MIN_PASSWORD && !p.prompt.saving) p.onSavePassword();
            }}
          >
            <label htmlFor="pk-new-password">{t("Fija tu contraseña para entrar sin token la próxima vez")}</label>
            <div className="pk-row">
              <input
                id="pk-new-password"
                className="input pk-grow"
                type="password"
                autoComplete="new-password"
                placeholder={t("mínimo 8 caracteres")}
                value={p.prompt.value}
                onChange={(e) => p.onPrompt(e.target.value)}
              />
              <button type="submit" className="btn btn-accent" disabled={p.prompt.value.length < MIN_PASSWORD || p.prompt.saving}>
                {p.prompt.saving ? t("Guardando…") : t("Guardar")}
              </button>
            </div>
          </form>
        )}
        {p.machines !== null && p.machines.length === 0 && (
          <p className="pk-empty">{t("No tienes máquinas enroladas aún — instala Kelo Code y pega tu token de empresa.")}</p>
        )}
        {p.machines !== null && p.machines.length > 0 && (
          <ul className="pk-list">
            {p.machines.map((m) => (
              <li key={m.id} className={m.online ? "pk-machine" : "pk-machine pk-offline"} data-testid="machine-row" data-machine={m.id}>
                <span className="glyph-tile pk-tile" aria-hidden="true">
                  {osGlyph(m.os)}
                </span>
                <span className="pk-grow pk-min">
                  <strong className="pk-ellipsis">{m.personName ?? ""}</strong>
                  <span className="pk-muted pk-ellipsis">
                    {m.hostname || t("equipo")} · {m.online ? t("🟢 en línea") : t("desconectada")}
                  </span>
                </span>
                <button
                  type="button"
                  className="btn btn-accent pk-work"
                  disabled={!m.online || p.busy}
                  aria-label={t("Trabajar en {machine}", { machine: m.hostname || m.personName || t("equipo") })}
                  onClick={() => p.onWork(m)}
                >
                  {t("Trabajar")}
                </button>
              </li>
            ))}
          </ul>
        )}
        {p.error !== null && (
          <div className="box-err" role="alert" data-testid="picker-error">
            {p.error}
          </div>
        )}
      </section>
    </main>
  );
}

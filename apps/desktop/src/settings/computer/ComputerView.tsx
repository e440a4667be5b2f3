// "Mi equipo": the desktop actions the agents can take, tried by hand. Opening and shortcuts may
// wait for the user's approval on the workspace's floating card; calendar and file search only
// prefill the chat.
import { useMemo, useSyncExternalStore, type ReactNode } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { ComputerController } from "./controller";
import "./computer.css";

export interface ComputerViewProps {
  client: KernelClient;
  /** Switches to the chat with this text in the composer, unsent. */
  onAsk: (text: string) => void;
}

interface TileProps {
  touch: string;
  name: string;
  description: ReactNode;
  disabled?: boolean;
  onTouch: (label: string) => void;
  onClick: () => void;
}

function Tile({ touch, name, description, disabled, onTouch, onClick }: TileProps) {
  return (
    <button type="button" className="pc-tile" disabled={disabled} onPointerDown={() => onTouch(touch)} onClick={onClick} data-tile={touch}>
      <strong>{name}</strong>
      <small>{description}</small>
    </button>
  );
}

export function ComputerView({ client, onAsk }: ComputerViewProps) {
  // A modal keeps Tab inside itself; the approval card waits outside it, so the keyboard is taken
  // there once the action looks like it waits for one.
  const ctl = useMemo(
    () =>
      new ComputerController({
        client,
        toast: showToast,
        onApprovalHint: () => document.querySelector<HTMLElement>(".floating-approval button:not(:disabled)")?.focus(),
      }),
    [client],
  );
  const s = useSyncExternalStore(ctl.subscribe, ctl.getSnapshot);
  const touch = (label: string) => ctl.touch(label);
  const waitingLabel = t("Esperando…");

  return (
    <div className="pc-view" data-testid="mac-view">
      <header className="pc-top">
        <h2>{t("Controlar mi equipo")}</h2>
        {s.lastTouch && (
          <span className="pc-pill" data-testid="mac-last-touch">
            {t("último toque:")} {s.lastTouch.label} · {s.lastTouch.time}
          </span>
        )}
      </header>
      <div className="pc-grid">
        <Tile touch="Abrir" name={t("Abrir app o web")} description={t("«abre firefox» · «abre wikipedia.org»")} disabled={s.waiting} onTouch={touch} onClick={() => ctl.openModal()} />
        <Tile touch="Atajos" name={t("Atajos")} description={t("Corre cualquier Atajo del sistema por nombre")} disabled={s.waiting} onTouch={touch} onClick={() => void ctl.listShortcuts()} />
        <Tile touch="Notificar" name={t("Notificarme")} description={t("Avisos cuando algo termina — prueba una ahora")} onTouch={touch} onClick={() => void ctl.notify()} />
        <Tile touch="Calendario" name={t("Calendario")} description={`"${t("agéndame esto el jueves")}"${t(" — se pide por el chat")}`} onTouch={touch} onClick={() => onAsk(t("Agéndame "))} />
        <Tile touch="Buscar" name={t("Buscar archivos")} description={t("Encuentra y abre documentos — se pide por el chat")} onTouch={touch} onClick={() => onAsk(t("Encuentra y abre "))} />
        <div className="pc-tile pc-tile-static">
          <strong>{t("Protegido")}</strong>
          <small>{t("Acciones sensibles piden permiso; secretos bloqueados por el sandbox del sistema")}</small>
        </div>
      </div>

      {s.modal?.kind === "open" && (
        <Modal title={t("Abrir app o web")} onDismiss={() => ctl.closeModal()} testId="mac-open-modal">
          <p className="pc-note">{t("El nombre de una app de tu equipo, o una dirección web.")}</p>
          <input
            className="pc-input"
            aria-label={t("App o dirección web")}
            placeholder="firefox · wikipedia.org"
            value={s.target}
            data-autofocus=""
            onChange={(e) => ctl.setTarget(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void ctl.open();
              }
            }}
          />
          <div className="modal-actions">
            <button type="button" className="btn" onClick={() => ctl.closeModal()}>
              {t("Cancelar")}
            </button>
            <button type="button" className="btn btn-accent" disabled={!s.target.trim() || s.waiting} onClick={() => void ctl.open()}>
              {s.waiting ? waitingLabel : t("Abrir")}
            </button>
          </div>
        </Modal>
      )}

      {s.modal?.kind === "shortcuts" && (
        <Modal title={t("Tus Atajos")} onDismiss={() => ctl.closeModal()} testId="mac-shortcuts-modal">
          <p className="pc-note">{t("Toca uno para correrlo.")}</p>
          {s.modal.names.length === 0 ? (
            <p className="pc-note">{t("No encontré Atajos en este equipo.")}</p>
          ) : (
            <ul className="pc-shortcuts">
              {s.modal.names.map((name) => (
                <li key={name}>
                  <span>{name}</span>
                  <button type="button" className="btn btn-small" aria-label={`${t("Correr")} ${name}`} disabled={s.waiting} onClick={() => void ctl.runShortcut(name)}>
                    {s.waiting ? waitingLabel : t("Correr")}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Modal>
      )}
    </div>
  );
}

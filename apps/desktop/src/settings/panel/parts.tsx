// Small pieces the settings sections share: a titled block with its help tip, a switch row and a
// risk confirmation.
import { useId, type ReactNode } from "react";
import { t } from "../../i18n";
import { HelpTip } from "../../shell/workspace/HelpTip";
import { Modal } from "../../ui/Modal";

export function Block({ title, help, children, testId }: { title: string; help?: string; children: ReactNode; testId?: string }) {
  const id = useId();
  return (
    <section className="set-block" aria-labelledby={id} data-testid={testId}>
      <h3 className="set-h3">
        <span id={id}>{title}</span>
        {help && <HelpTip text={help} />}
      </h3>
      {children}
    </section>
  );
}

export interface SwitchRowProps {
  title: string;
  help: string;
  state: string;
  /** The state line warns: the switch is in its riskier position. */
  loud?: boolean;
  button?: { label: string; disabled: boolean; onClick: () => void };
  testId: string;
}

/** A setting with its state line and one button; the button is described by the state line. */
export function SwitchRow({ title, help, state, loud, button, testId }: SwitchRowProps) {
  const titleId = useId();
  const stateId = useId();
  return (
    <div className="set-row" role="group" aria-labelledby={titleId} data-testid={testId}>
      <div className="set-row-main">
        <strong>
          <span id={titleId}>{title}</span>
          <HelpTip text={help} />
        </strong>
        <small id={stateId} className={loud ? "set-loud" : undefined} data-testid={`${testId}-state`}>
          {state}
        </small>
      </div>
      {button && (
        <button type="button" className="btn btn-small" aria-describedby={stateId} disabled={button.disabled} onClick={button.onClick}>
          {button.label}
        </button>
      )}
    </div>
  );
}

export interface RiskConfirmProps {
  title: string;
  text: string;
  accept: string;
  busy: boolean;
  onAccept: () => void;
  onCancel: () => void;
  testId: string;
}

/** The confirmation before a riskier setting: "Mejor no" and an accept button that says what it does. */
export function RiskConfirm({ title, text, accept, busy, onAccept, onCancel, testId }: RiskConfirmProps) {
  return (
    <Modal title={title} onDismiss={busy ? undefined : onCancel} testId={testId}>
      <p className="set-risk-text">{text}</p>
      <div className="modal-actions">
        <button type="button" className="btn" data-autofocus="" disabled={busy} onClick={onCancel}>
          {t("Mejor no")}
        </button>
        <button type="button" className="btn btn-danger" disabled={busy} onClick={onAccept}>
          {busy ? t("Guardando…") : accept}
        </button>
      </div>
    </Modal>
  );
}

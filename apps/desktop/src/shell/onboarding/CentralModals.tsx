// The wizard's three central-service modals: sign-in (email and password, or a company token with
// the first password after it), the company token that enrols this machine, and the registration
// of a new company. They hold no state of their own: the fields, the busy flag and the error are
// the wizard's, so a failure keeps everything typed and a reopened modal finds it again.
import type { ReactNode } from "react";
import { ENROLL_TOKEN_PREFIX, INVITE_CODE_PREFIX } from "../../central/endpoint";
import { t } from "../../i18n";
import { Modal } from "../../ui/Modal";
import { canEnroll, canRegister, canSetPassword, canSignIn, canTokenSignIn, enrolledText, type RegisterFields, type SignInFields } from "./central";

interface Shared {
  busy: boolean;
  /** The wizard's error box, shown where the action started. */
  errorBox: ReactNode;
  /** Cancel: closes at any time; a running action still completes and its outcome applies. */
  onCancel: () => void;
}

/** Backdrop and Escape close a modal only while nothing is running. */
const dismissible = (busy: boolean, onCancel: () => void) => (busy ? undefined : onCancel);

function CancelButton({ onCancel }: { onCancel: () => void }) {
  return (
    <button type="button" className="btn" onClick={onCancel}>
      {t("Cancelar")}
    </button>
  );
}

export interface SignInModalProps extends Shared {
  fields: SignInFields;
  onChange: (f: SignInFields) => void;
  /** A token sign-in asked for a first password: the modal shows that prompt instead. */
  askPassword: boolean;
  onSignIn: () => void;
  onTokenSignIn: () => void;
  onSetPassword: () => void;
  /** Goes on without setting the password now. */
  onSkipPassword: () => void;
}

export function SignInModal(p: SignInModalProps) {
  const set = (patch: Partial<SignInFields>) => p.onChange({ ...p.fields, ...patch });
  if (p.askPassword) {
    return (
      <Modal key="password" title={t("Entrar a Kelo")} onDismiss={dismissible(p.busy, p.onSkipPassword)} testId="signin-modal">
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (canSetPassword(p.fields, p.busy)) p.onSetPassword();
          }}
        >
          <p className="box-ok" id="ob-new-password-note">
            {t("Fija tu contraseña para entrar sin token la próxima vez")}
          </p>
          <input
            className="input ob-input"
            type="password"
            autoComplete="new-password"
            placeholder={t("mínimo 8 caracteres")}
            aria-label={t("Contraseña nueva")}
            aria-describedby="ob-new-password-note"
            value={p.fields.newPassword}
            data-autofocus
            onChange={(e) => set({ newPassword: e.target.value })}
          />
          {p.errorBox}
          <div className="modal-actions">
            <button type="button" className="btn" onClick={p.onSkipPassword}>
              {t("Ahora no")}
            </button>
            <button type="submit" className="btn btn-accent" disabled={!canSetPassword(p.fields, p.busy)}>
              {p.busy ? t("Guardando…") : t("Guardar")}
            </button>
          </div>
        </form>
      </Modal>
    );
  }
  return (
    <Modal key="sign-in" title={t("Entrar a Kelo")} onDismiss={dismissible(p.busy, p.onCancel)} testId="signin-modal">
      <p className="modal-sub">{t("Con el email y contraseña de tu cuenta Kelo.")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (canSignIn(p.fields, p.busy)) p.onSignIn();
        }}
      >
        <input
          className="input ob-input"
          type="email"
          autoComplete="username"
          placeholder="email"
          aria-label={t("Email")}
          value={p.fields.email}
          data-autofocus
          onChange={(e) => set({ email: e.target.value })}
        />
        <input
          className="input ob-input"
          type="password"
          autoComplete="current-password"
          placeholder={t("contraseña")}
          aria-label={t("Contraseña")}
          value={p.fields.password}
          onChange={(e) => set({ password: e.target.value })}
        />
        {p.errorBox}
        <div className="modal-actions">
          <CancelButton onCancel={p.onCancel} />
          <button type="submit" className="btn btn-accent" disabled={!canSignIn(p.fields, p.busy)}>
            {p.busy ? t("Entrando…") : t("Entrar")}
          </button>
        </div>
      </form>
      <form
        className="ob-token-signin"
        onSubmit={(e) => {
          e.preventDefault();
          if (canTokenSignIn(p.fields, p.busy)) p.onTokenSignIn();
        }}
      >
        <label className="field">
          <span>{t("¿Tienes un token de tu empresa? Entra con él:")}</span>
          <input
            className="input mono"
            autoComplete="off"
            spellCheck={false}
            placeholder={`${ENROLL_TOKEN_PREFIX}…`}
            value={p.fields.token}
            onChange={(e) => set({ token: e.target.value })}
          />
        </label>
        <div className="modal-actions">
          <button type="submit" className="btn" disabled={!canTokenSignIn(p.fields, p.busy)}>
            {p.busy ? t("Entrando…") : t("Entrar con mi token")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export interface CompanyTokenModalProps extends Shared {
  token: string;
  onChange: (token: string) => void;
  onConnect: () => void;
  /** Set once the kernel enrolled the machine: the organisation's name, possibly empty. */
  enrolledOrg: string | null;
  onEnter: () => void;
}

export function CompanyTokenModal(p: CompanyTokenModalProps) {
  const done = p.enrolledOrg !== null;
  return (
    // Once enrolled there is only the way in: the company's configuration replaces the other steps.
    <Modal
      key={done ? "enrolled" : "token"}
      title={t("Conectar con tu empresa")}
      onDismiss={done ? undefined : dismissible(p.busy, p.onCancel)}
      testId="company-token-modal"
    >
      <p className="modal-sub">
        {t(
          "Pega el token que te dio tu administrador. Kelo se configura solo: permisos, presupuesto y acceso a los modelos — sin cuentas ni llaves tuyas.",
        )}
      </p>
      {done ? (
        <>
          <div className="box-ok" role="status" data-testid="enrolled">
            <strong>{t("✓ Equipo conectado")}</strong>
            <div>{enrolledText(p.enrolledOrg ?? "")}</div>
          </div>
          <div className="modal-actions">
            <button type="button" className="btn btn-accent" data-autofocus onClick={p.onEnter}>
              {t("Entrar a Kelo Code")}
            </button>
          </div>
        </>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (canEnroll(p.token, p.busy)) p.onConnect();
          }}
        >
          <input
            className="input mono ob-input"
            autoComplete="off"
            spellCheck={false}
            placeholder={`${ENROLL_TOKEN_PREFIX}…`}
            aria-label={t("Token de tu empresa")}
            value={p.token}
            data-autofocus
            onChange={(e) => p.onChange(e.target.value)}
          />
          {p.errorBox}
          <div className="modal-actions">
            <CancelButton onCancel={p.onCancel} />
            <button type="submit" className="btn btn-accent" disabled={!canEnroll(p.token, p.busy)}>
              {p.busy ? t("Conectando…") : t("Conectar")}
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}

export interface RegisterModalProps extends Shared {
  fields: RegisterFields;
  onChange: (f: RegisterFields) => void;
  onRegister: () => void;
}

export function RegisterModal(p: RegisterModalProps) {
  const set = (patch: Partial<RegisterFields>) => p.onChange({ ...p.fields, ...patch });
  const text = (key: keyof RegisterFields, placeholder: string, extra: Record<string, unknown> = {}) => (
    <input
      className="input ob-input"
      placeholder={placeholder}
      aria-label={placeholder}
      value={p.fields[key]}
      onChange={(e) => set({ [key]: e.target.value })}
      {...extra}
    />
  );
  return (
    <Modal title={t("Registra tu empresa en Kelo")} onDismiss={dismissible(p.busy, p.onCancel)} testId="register-modal">
      <p className="modal-sub">{t("Necesitas el código de invitación que te entregaron.")}</p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (canRegister(p.fields, p.busy)) p.onRegister();
        }}
      >
        {text("code", `${t("Código de invitación")} (${INVITE_CODE_PREFIX}…)`, {
          className: "input mono ob-input ob-caps",
          autoComplete: "off",
          spellCheck: false,
          "data-autofocus": true,
        })}
        <fieldset className="ob-fieldset">
          <legend>{t("Tu empresa")}</legend>
          {text("company", t("Nombre de la empresa"), { autoComplete: "organization" })}
          {text("employees", t("¿Cuántos empleados planeas tener en Kelo? (opcional)"), { type: "number", min: 1, inputMode: "numeric" })}
        </fieldset>
        <fieldset className="ob-fieldset">
          <legend>{t("Tu cuenta (serás el administrador)")}</legend>
          {text("name", t("Tu nombre"), { autoComplete: "name" })}
          {text("email", t("Tu email"), { type: "email", autoComplete: "email" })}
          {text("password", t("Contraseña (mínimo 8)"), { type: "password", autoComplete: "new-password" })}
        </fieldset>
        {p.errorBox}
        <div className="modal-actions">
          <CancelButton onCancel={p.onCancel} />
          <button type="submit" className="btn btn-accent" disabled={!canRegister(p.fields, p.busy)}>
            {p.busy ? t("Creando tu empresa…") : t("Crear mi empresa")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

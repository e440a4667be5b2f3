// The first-run wizard: welcome (with sign-in to the central service, company enrolment or
// registration), engine accounts, permissions and folders, caps, summary. What it saves lives in
// the kernel and the central session; finishing hands back to the boot, which reads the setup
// status again.
import { useState, type ReactNode } from "react";
import { registerCompany, roleLabel, setPassword, signIn, tokenSignIn, type CentralSession } from "../../central/session";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { Account, PermissionPreset, SetupStatus } from "../../kernel/records";
import { LogoTile } from "../../ui/icons";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { ToastDisplay } from "../../ui/Toasts";
import { pickFolder } from "../bridge";
import { ConnectDialog } from "../connect/ConnectDialog";
import { engineDescriptor, OFFERED_ENGINES } from "../connect/engines";
import { EMPTY_REGISTER, EMPTY_SIGN_IN, afterSignIn, firstName, registrationForm, type RegisterFields, type SignInFields } from "./central";
import { CompanyTokenModal, RegisterModal, SignInModal } from "./CentralModals";
import { AUDAZ_WARNING, PRESETS, accountsSummary, activeAccounts, addFolder, budgetSummary, capText, wizardStart } from "./model";
import "../../ui/theme.css";
import "./onboarding.css";

export interface OnboardingProps {
  client: KernelClient;
  setup: SetupStatus;
  onDone: () => void;
}

const STEPS = 5;

type CentralModal = "signin" | "token" | "register";

export function Onboarding({ client, setup, onDone }: OnboardingProps) {
  const [start] = useState(() => wizardStart(setup));
  const [step, setStep] = useState(0);
  const [accounts, setAccounts] = useState<Account[]>(start.accounts);
  const [preset, setPreset] = useState<PermissionPreset>(start.preset);
  const [folders, setFolders] = useState<readonly string[]>(start.folders);
  const [daily, setDaily] = useState(start.dailyUsd);
  const [perTask, setPerTask] = useState(start.sessionUsd);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [connecting, setConnecting] = useState<string | null>(null);
  const [askAudaz, setAskAudaz] = useState(false);
  const [central, setCentral] = useState<CentralModal | null>(null);
  const [signInFields, setSignInFields] = useState<SignInFields>(EMPTY_SIGN_IN);
  const [registerFields, setRegisterFields] = useState<RegisterFields>(EMPTY_REGISTER);
  const [enrollToken, setEnrollToken] = useState("");
  const [enrolledOrg, setEnrolledOrg] = useState<string | null>(null);
  // A token sign-in that asked for a first password: its session waits for that prompt.
  const [awaitingPassword, setAwaitingPassword] = useState<CentralSession | null>(null);

  const forward = (to: number) => {
    setError("");
    setStep(to);
  };

  /** One action at a time; its failure shows where it started and keeps everything typed. */
  const act = async (work: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const openCentral = (which: CentralModal) => {
    setError("");
    setCentral(which);
  };

  /** After any sign-in: greet, then enrol a member's machine, finish, or go on to the accounts. */
  const welcome = (session: CentralSession) => {
    showToast(t("Hola {name} — sesión de {role} activa", { name: firstName(session.name), role: roleLabel(session.role) }));
    const next = afterSignIn(session.role, setup.onboarded);
    if (next === "enroll") {
      openCentral("token");
      return;
    }
    setCentral(null);
    if (next === "finish") onDone();
    else forward(1);
  };

  const doSignIn = () =>
    act(async () => {
      const session = await signIn(signInFields.email.trim(), signInFields.password);
      // Passwords never outlive the request that used them.
      setSignInFields((f) => ({ ...f, password: "" }));
      welcome(session);
    });

  const doTokenSignIn = () =>
    act(async () => {
      const token = signInFields.token.trim();
      const { session, mustSetPassword } = await tokenSignIn(token);
      // The same company token enrols this machine: a member finds it already pasted.
      setEnrollToken(token);
      if (mustSetPassword) setAwaitingPassword(session);
      else welcome(session);
    });

  const passwordDone = () => {
    const session = awaitingPassword;
    setAwaitingPassword(null);
    setSignInFields((f) => ({ ...f, newPassword: "" }));
    if (session) welcome(session);
  };

  const doSetPassword = () =>
    act(async () => {
      await setPassword(signInFields.newPassword);
      passwordDone();
    });

  const doEnroll = () =>
    act(async () => {
      const answer = await client.managedEnroll(enrollToken.trim());
      setEnrolledOrg(typeof answer?.orgName === "string" ? answer.orgName : "");
    });

  const doRegister = () =>
    act(async () => {
      const session = await registerCompany(registrationForm(registerFields));
      setRegisterFields((f) => ({ ...f, password: "" }));
      setCentral(null);
      showToast(t("¡Bienvenido, {name}! Tu empresa quedó creada — este es tu panel", { name: firstName(session.name) }));
      forward(1);
    });

  const closeCentral = () => setCentral(null);

  const reloadAccounts = () => {
    client
      .accounts()
      .then(setAccounts)
      .catch(() => undefined);
  };

  const errorBox = error ? (
    <div className="box-err" role="alert" data-testid="onboarding-error">
      {error}
    </div>
  ) : null;

  let content: ReactNode;
  if (step === 0) {
    content = (
      <Step title={t("Bienvenido a Kelo Code")} sub={[t("Claude, Codex y Gemini trabajando en tu equipo."), t("Escribes o hablas — Kelo hace el trabajo y te pide permiso antes de lo delicado.")]} step={0}>
        {start.missingDeps.length > 0 && (
          <div className="ob-notice" data-testid="onboarding-missing">
            <strong>{t("Este equipo aún no tiene: {deps}", { deps: start.missingDeps.join(", ") })}</strong>
            <div>{t("Tranquilo — Kelo lo instala por ti en el paso de conexión. Solo sigue.")}</div>
          </div>
        )}
        <button type="button" className="btn btn-accent ob-main" onClick={() => openCentral("signin")}>
          {t("Entrar con mi cuenta")}
        </button>
        <div className="ob-links">
          <button type="button" className="link-btn" onClick={() => openCentral("token")}>
            {t("Tengo un token de mi empresa →")}
          </button>
          <button type="button" className="link-btn" onClick={() => openCentral("register")}>
            {t("Registrar mi empresa →")}
          </button>
          <button type="button" className="link-btn" onClick={() => forward(1)}>
            {t("Uso personal →")}
          </button>
        </div>
        <p className="ob-foot">{t("Todo corre en tu equipo. Tus llaves viven en el Keychain, no en la nube.")}</p>
      </Step>
    );
  } else if (step === 1) {
    const active = activeAccounts(accounts).length > 0;
    content = (
      <Step title={t("Conecta tus asistentes")} sub={[t("Kelo pone a Claude, Codex y Gemini a trabajar en tu equipo."), t("Conecta al menos uno para empezar.")]} step={1}>
        <ul className="ob-rows" aria-label={t("Cuentas")}>
          {accounts.map((a) => {
            const d = engineDescriptor(a.engine);
            return (
              <li key={a.id} className="ob-row" data-testid="onboarding-account">
                <span className="glyph-tile" style={{ background: d.tint, color: d.color }} aria-hidden="true">
                  {d.glyph}
                </span>
                <span className="ob-row-main">
                  <strong>
                    {d.name} — {a.label}
                  </strong>
                  <small>{a.kind === "subscription" ? t("Suscripción") : "API key"}</small>
                </span>
                <span className="ob-badge">{t("Conectada ✓")}</span>
              </li>
            );
          })}
          {OFFERED_ENGINES.map((d) => {
            const has = accounts.some((a) => a.engine === d.id);
            return (
              <li key={d.id} className="ob-row">
                <span className="glyph-tile" style={{ background: d.tint, color: d.color }} aria-hidden="true">
                  {d.glyph}
                </span>
                <span className="ob-row-main">
                  <strong>{d.name}</strong>
                  <small>{has ? t("Agrega otra cuenta al pool") : d.description}</small>
                </span>
                <button
                  type="button"
                  className="btn btn-small"
                  aria-label={`${has ? t("Agregar otra") : t("Conectar")} ${d.name}`}
                  onClick={() => setConnecting(d.id)}
                >
                  {has ? t("Agregar otra") : t("Conectar")}
                </button>
              </li>
            );
          })}
        </ul>
        <div className="ob-nav">
          <button type="button" className="link-btn" onClick={() => setStep(0)}>
            {t("← Volver")}
          </button>
          <button type="button" className="btn btn-accent" disabled={!active} onClick={() => forward(2)}>
            {t("Continuar")} →
          </button>
        </div>
        <p className="ob-foot">{t("El login abre la ventana oficial de cada asistente. Kelo nunca ve tus contraseñas ni copia tus llaves.")}</p>
      </Step>
    );
  } else if (step === 2) {
    content = (
      <Step title={t("Permisos y carpetas")} sub={[t("Qué tanto puede hacer Kelo sin preguntarte, y en qué carpetas puede trabajar."), t("Lo peligroso queda bloqueado siempre, elijas lo que elijas.")]} step={2}>
        <div className="ob-presets" role="radiogroup" aria-label={t("Permisos")}>
          {PRESETS.map((p) => (
            <button
              key={p.id}
              type="button"
              role="radio"
              aria-checked={preset === p.id}
              className={preset === p.id ? "ob-card ob-card-on" : "ob-card"}
              onClick={() => (p.id === "audaz" && preset !== "audaz" ? setAskAudaz(true) : setPreset(p.id))}
            >
              <strong>{p.name}</strong>
              <small>{p.description}</small>
            </button>
          ))}
        </div>
        <h3 className="ob-h3">{t("Carpetas de trabajo")}</h3>
        <ul className="ob-folders" data-testid="onboarding-folders">
          {folders.map((f) => (
            <li key={f}>
              <span className="mono">{f}</span>
              <button type="button" className="icon-btn" title={t("Quitar")} aria-label={`${t("Quitar")} ${f}`} onClick={() => setFolders(folders.filter((x) => x !== f))}>
                ×
              </button>
            </li>
          ))}
        </ul>
        <button type="button" className="link-btn" onClick={() => void pickFolder(t("Elige una carpeta de trabajo")).then((p) => setFolders((now) => addFolder(now, p))).catch(() => undefined)}>
          {t("+ Agregar carpeta")}
        </button>
        {errorBox}
        <div className="ob-nav">
          <button type="button" className="link-btn" onClick={() => setStep(1)}>
            {t("← Volver")}
          </button>
          <button
            type="button"
            className="btn btn-accent"
            disabled={folders.length === 0 || busy}
            onClick={() =>
              void act(async () => {
                await client.putPolicy(preset, [...folders]);
                forward(3);
              })
            }
          >
            {busy ? t("Guardando…") : <>{t("Continuar")} →</>}
          </button>
        </div>
        <p className="ob-foot">{t("Fuera de estas carpetas, Kelo siempre pide permiso antes de tocar archivos.")}</p>
      </Step>
    );
  } else if (step === 3) {
    content = (
      <Step title={t("Tu presupuesto")} sub={[t("Kelo mide lo que gasta cada asistente y se detiene solo al llegar al tope."), t("Puedes cambiarlo cuando quieras.")]} step={3}>
        <Slider label={t("Tope diario")} help={t("Todo lo que Kelo puede gastar en un día, entre todas las tareas.")} min={1} max={100} step={1} value={daily} onChange={setDaily} />
        <Slider label={t("Tope por tarea")} help={t("Ninguna tarea individual puede pasarse de aquí.")} min={0.5} max={50} step={0.5} value={perTask} onChange={setPerTask} />
        {errorBox}
        <div className="ob-nav">
          <button type="button" className="link-btn" onClick={() => setStep(2)}>
            {t("← Volver")}
          </button>
          <button
            type="button"
            className="btn btn-accent"
            disabled={busy}
            onClick={() =>
              void act(async () => {
                await client.putBudget(daily, perTask);
                forward(4);
              })
            }
          >
            {busy ? t("Guardando…") : <>{t("Continuar")} →</>}
          </button>
        </div>
      </Step>
    );
  } else {
    const presetName = PRESETS.find((p) => p.id === preset)?.name ?? preset;
    content = (
      <Step title={t("Todo listo")} sub={[t("Kelo ya puede trabajar en tu equipo. Este es tu punto de partida:")]} step={4}>
        <dl className="ob-summary" data-testid="onboarding-summary">
          <SummaryRow label={t("Asistentes")}>{accountsSummary(accounts)}</SummaryRow>
          <SummaryRow label={t("Permisos")}>{presetName}</SummaryRow>
          <SummaryRow label={t("Carpetas")}>
            <span className="mono">{folders.join(" · ")}</span>
          </SummaryRow>
          <SummaryRow label={t("Presupuesto")}>{budgetSummary(daily, perTask)}</SummaryRow>
        </dl>
        <button type="button" className="btn btn-accent ob-main" onClick={onDone}>
          {t("Entrar a Kelo Code")}
        </button>
        <p className="ob-foot">{t("Puedes ajustar todo esto luego en Ajustes.")}</p>
      </Step>
    );
  }

  return (
    <>
      <div className="app-bg" />
      <div className="app-grain" />
      <main className="ob" data-drag-region="" data-testid="onboarding">
        {content}
      </main>
      {askAudaz && (
        <Modal title={t("Modo Audaz — entiende el riesgo")} onDismiss={() => setAskAudaz(false)} testId="audaz-confirm">
          <p>{AUDAZ_WARNING}</p>
          <div className="modal-actions">
            <button type="button" className="btn" data-autofocus onClick={() => setAskAudaz(false)}>
              {t("Mejor no")}
            </button>
            <button
              type="button"
              className="btn btn-accent"
              onClick={() => {
                setPreset("audaz");
                setAskAudaz(false);
              }}
            >
              {t("Acepto el riesgo — activar Audaz")}
            </button>
          </div>
        </Modal>
      )}
      {central === "signin" && (
        <SignInModal
          busy={busy}
          errorBox={errorBox}
          onCancel={closeCentral}
          fields={signInFields}
          onChange={setSignInFields}
          askPassword={awaitingPassword !== null}
          onSignIn={() => void doSignIn()}
          onTokenSignIn={() => void doTokenSignIn()}
          onSetPassword={() => void doSetPassword()}
          onSkipPassword={passwordDone}
        />
      )}
      {central === "token" && (
        <CompanyTokenModal
          busy={busy}
          errorBox={errorBox}
          onCancel={closeCentral}
          token={enrollToken}
          onChange={setEnrollToken}
          onConnect={() => void doEnroll()}
          enrolledOrg={enrolledOrg}
          onEnter={onDone}
        />
      )}
      {central === "register" && (
        <RegisterModal
          busy={busy}
          errorBox={errorBox}
          onCancel={closeCentral}
          fields={registerFields}
          onChange={setRegisterFields}
          onRegister={() => void doRegister()}
        />
      )}
      {connecting && (
        <ConnectDialog client={client} engine={connecting} onClose={() => setConnecting(null)} onConnected={reloadAccounts} />
      )}
      <ToastDisplay />
    </>
  );
}

function Step({ title, sub, step, children }: { title: string; sub: string[]; step: number; children: ReactNode }) {
  return (
    <section className="ob-step" aria-labelledby="ob-title">
      <LogoTile />
      <h1 id="ob-title" className="ob-title">
        {title}
      </h1>
      {sub.map((line) => (
        <p key={line} className="ob-sub">
          {line}
        </p>
      ))}
      <ol className="ob-dots" aria-label={t("Paso {n} de {total}", { n: step + 1, total: STEPS })}>
        {Array.from({ length: STEPS }, (_, i) => (
          <li key={i} className={i <= step ? "ob-dot ob-dot-on" : "ob-dot"} aria-hidden="true" />
        ))}
      </ol>
      {children}
    </section>
  );
}

function Slider(props: { label: string; help: string; min: number; max: number; step: number; value: number; onChange: (v: number) => void }) {
  return (
    <label className="ob-slider">
      <span className="ob-slider-head">
        <strong>{props.label}</strong>
        <span className="ob-slider-value" data-testid="cap-value">
          {capText(props.value)}
        </span>
      </span>
      <small>{props.help}</small>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        aria-valuetext={capText(props.value)}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
    </label>
  );
}

function SummaryRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="ob-summary-row">
      <dt>{label}</dt>
      <dd>
        {children} <span aria-hidden="true">✓</span>
      </dd>
    </div>
  );
}

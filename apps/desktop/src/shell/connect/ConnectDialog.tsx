// The engine connect dialog: installs the engine's official client when it is missing, then walks
// the user through the engine's own login (or takes an API key) over a ConnectController.
import { useEffect, useState, useSyncExternalStore } from "react";
import { t } from "../../i18n";
import type { AccountKind } from "../../kernel/records";
import { Modal } from "../../ui/Modal";
import { Spinner } from "../../ui/icons";
import { isWebUrl, openExternal } from "../bridge";
import { ConnectController, jobInProgress, type Clock, type ConnectClient } from "./controller";
import { apiKeyPlaceholder, engineDescriptor, installSizeHint } from "./engines";
import "./connect.css";

export interface ConnectDialogProps {
  client: ConnectClient;
  engine: string;
  onClose: () => void;
  onConnected: () => void;
  clock?: Clock;
}

export function ConnectDialog({ client, engine, onClose, onConnected, clock }: ConnectDialogProps) {
  const [ctl] = useState(() => new ConnectController({ client, engine, onClose, onConnected, clock }));
  const s = useSyncExternalStore(ctl.subscribe, ctl.getSnapshot);
  const d = engineDescriptor(engine);
  const [name, setName] = useState("");
  const [kind, setKind] = useState<AccountKind>(d.kinds[0]);
  const [apiKey, setApiKey] = useState("");
  const [code, setCode] = useState("");

  useEffect(() => {
    void ctl.open();
    return () => ctl.dispose();
  }, [ctl]);

  const inProgress = jobInProgress(s.job);
  const title = (
    <>
      <span style={{ color: d.color }} aria-hidden="true">
        {d.glyph}
      </span>{" "}
      {t("Conectar {name}", { name: d.name })}
    </>
  );

  const sendCode = async () => {
    if (await ctl.sendCode(code)) setCode("");
  };

  let body;
  if (s.job === null && s.missing === "unknown") {
    body = (
      <p className="connect-wait" role="status">
        <Spinner /> {t("Revisando este equipo…")}
      </p>
    );
  } else if (s.job === null && s.missing === "yes") {
    const job = s.install;
    const running = s.installStarting || (job !== null && job.phase !== "failed" && job.phase !== "done");
    const phaseText =
      job?.phase === "downloading"
        ? t("Descargando el instalador oficial…")
        : job?.phase === "installing"
          ? t("Instalando {name}…", { name: engine === "claude" ? "Claude Code" : d.name })
          : job?.phase === "verifying"
            ? t("Verificando…")
            : "";
    body = (
      <div data-testid="connect-install">
        <p>
          <strong>{t("{name} no está instalado en este equipo", { name: d.name })}</strong>
        </p>
        <p className="modal-sub">
          {t("Es el cliente oficial — Kelo lo necesita para conectar tu cuenta. Lo instalo por ti desde su canal oficial")}
          {installSizeHint(engine)}.
        </p>
        {running && (
          <p className="connect-wait" role="status" data-testid="install-phase">
            <Spinner /> {phaseText}
          </p>
        )}
        {job?.phase === "failed" && (
          <p className="text-err" role="alert">
            {job.error}
          </p>
        )}
        {s.installError && (
          <p className="text-err" role="alert">
            {s.installError}
          </p>
        )}
        {!running && (
          <div className="modal-actions">
            <button type="button" className="btn" onClick={() => ctl.close()}>
              {t("Cancelar")}
            </button>
            <button
              type="button"
              className="btn btn-accent"
              onClick={() =>
                void ctl.install(t("El kernel de este equipo es de una versión anterior — cierra y reabre Kelo Code e inténtalo de nuevo."))
              }
            >
              {job?.phase === "failed" ? t("Reintentar instalación") : t("Instalar automáticamente")}
            </button>
          </div>
        )}
      </div>
    );
  } else if (s.job === null) {
    const needKey = kind === "api_key";
    const ready = name.trim() !== "" && (!needKey || apiKey.trim() !== "") && !s.starting;
    const submit = () => {
      if (ready) void ctl.connect({ engine, label: name.trim(), kind, apiKey: needKey ? apiKey.trim() : undefined });
    };
    body = (
      <form
        data-testid="connect-form"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label className="field">
          <span>{t("Nombre para esta cuenta")}</span>
          <input data-autofocus autoFocus value={name} onChange={(e) => setName(e.target.value)} placeholder={t("ej. personal, trabajo, equipo")} />
        </label>
        {d.kinds.length > 1 && (
          <div className="field" role="group" aria-label={t("Tipo")}>
            <span aria-hidden="true">{t("Tipo")}</span>
            <div className="switch">
              {d.kinds.map((k) => (
                <button
                  key={k}
                  type="button"
                  className={k === kind ? "btn btn-small btn-on" : "btn btn-small btn-ghost"}
                  aria-pressed={k === kind}
                  onClick={() => setKind(k)}
                >
                  {k === "subscription" ? t("Suscripción") : "API key"}
                </button>
              ))}
            </div>
          </div>
        )}
        {needKey && (
          <label className="field">
            <span>API key</span>
            <input
              type="password"
              className="mono"
              autoComplete="off"
              value={apiKey}
              onChange={(e) => setApiKey(e.target.value)}
              placeholder={apiKeyPlaceholder(engine)}
            />
            <small className="field-hint">{t("Se guarda en el almacén seguro de tu equipo, nunca a la vista.")}</small>
          </label>
        )}
        {s.startError && (
          <div className="box-err" role="alert">
            <strong>{t("No se pudo iniciar")}</strong>
            <div>{s.startError}</div>
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => ctl.close()}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="btn btn-accent" disabled={!ready}>
            {needKey ? t("Conectar") : t("Abrir login")}
          </button>
        </div>
      </form>
    );
  } else if (s.job.phase === "verifying") {
    body = (
      <div role="status">
        <p className="connect-wait">
          <Spinner /> {t("Verificando la cuenta…")}
        </p>
        <p className="modal-sub">{t("Un momento — confirmando que el login quedó bien guardado.")}</p>
      </div>
    );
  } else if (s.job.phase === "done") {
    const who = s.job.identity?.email
      ? s.job.identity.email + (s.job.identity.plan ? " · " + t("plan {plan}", { plan: s.job.identity.plan }) : "")
      : `${d.name} · ${s.job.label}`;
    body = (
      <div className="box-ok" role="status" data-testid="connect-done">
        <strong>{t("✓ Cuenta conectada")}</strong>
        <div>{who}</div>
      </div>
    );
  } else if (s.job.phase === "failed") {
    body = (
      <div>
        <div className="box-err" role="alert" data-testid="connect-failed">
          <strong>{t("No se pudo conectar")}</strong>
          <div>{s.job.error}</div>
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => ctl.close()}>
            {t("Cerrar")}
          </button>
          <button type="button" className="btn btn-accent" onClick={() => ctl.retry()}>
            {t("Reintentar")}
          </button>
        </div>
      </div>
    );
  } else {
    const url = s.job.url;
    body = (
      <div data-testid="connect-waiting">
        <p className="connect-wait" role="status">
          <Spinner /> {t("Esperando tu login en el navegador…")}
        </p>
        <p className="modal-sub">{t("Se abrió la ventana oficial de {name}. Inicia sesión con la cuenta que quieras conectar.", { name: d.name })}</p>
        {url &&
          (isWebUrl(url) ? (
            <button type="button" className="link-btn" onClick={() => void openExternal(url).catch(() => undefined)}>
              {t("¿No se abrió? Reabrir enlace")}
            </button>
          ) : (
            <p className="mono connect-url">{url}</p>
          ))}
        {engine === "claude" && (
          <form
            className="connect-code"
            onSubmit={(e) => {
              e.preventDefault();
              void sendCode();
            }}
          >
            <label className="field">
              <span>
                {t("Al final, la página te da un")} <strong>{t("código")}</strong> {t("— pégalo aquí:")}
              </span>
              <input className="mono" value={code} onChange={(e) => setCode(e.target.value)} placeholder={t("pega el código aquí")} />
            </label>
            {s.codeError && (
              <p className="text-err" role="alert">
                {s.codeError}
              </p>
            )}
            <button type="submit" className="btn btn-accent" disabled={code.trim() === "" || s.sendingCode}>
              {t("Enviar")}
            </button>
          </form>
        )}
      </div>
    );
  }

  return (
    <Modal title={title} onDismiss={inProgress ? undefined : () => ctl.close()} testId="connect-dialog">
      <p className="modal-sub">
        {d.description}. {t("El login ocurre en la ventana oficial — Kelo nunca ve tus contraseñas.")}
      </p>
      {body}
      {inProgress && (
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => void ctl.cancel()}>
            {t("Cancelar")}
          </button>
        </div>
      )}
    </Modal>
  );
}

// The tool connect dialog and the connection edit dialog. Values typed into the connect dialog go
// to the kernel once; the dialog is gone after a success, so they leave the page with it.
import { useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import { CUSTOM_PROVIDER_ID, type Connection, type ToolProvider } from "../../kernel/records";
import { isWebUrl, openExternal } from "../../shell/bridge";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { MAX_CUSTOM_ROWS, MAX_INSTRUCTIONS, cleanVarName, customRowsValid, customValues, toolIcon, type VarRow } from "./format";

type ToolClient = Pick<KernelClient, "createConnection" | "patchConnection">;

export function ToolConnectDialog(props: { client: ToolClient; provider: ToolProvider; onClose: () => void; onSaved: () => void }) {
  const { client, provider: p, onClose, onSaved } = props;
  const custom = p.id === CUSTOM_PROVIDER_ID;
  const vars = p.vars ?? [];
  const [values, setValues] = useState<Record<string, string>>({});
  const [label, setLabel] = useState("");
  const [rows, setRows] = useState<VarRow[]>([{ name: "", value: "" }]);
  const [instructions, setInstructions] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const icon = toolIcon(p.id);

  const valid = !busy && (custom ? customRowsValid(rows) : vars.every((v) => (values[v.name] ?? "").trim() !== ""));

  const submit = async () => {
    if (!valid) return;
    setBusy(true);
    setError("");
    try {
      const sent = custom
        ? customValues(rows)
        : Object.fromEntries(vars.map((v) => [v.name, (values[v.name] ?? "").trim()]));
      await client.createConnection({
        provider: p.id,
        label: custom && label.trim() ? label.trim() : undefined,
        values: sent,
        instructions: instructions.trim() || undefined,
      });
      showToast(t("Ya puedes pedirle a Kelo que use {label}.", { label: p.label }));
      onSaved();
      onClose();
    } catch (e) {
      setError(errorMessage(e));
      setBusy(false);
    }
  };

  const setRow = (i: number, patch: Partial<VarRow>) => setRows((all) => all.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  return (
    <Modal title={t("Conectar {label}", { label: p.label })} onDismiss={busy ? undefined : onClose} testId="tool-connect">
      <div className="cx-tool-head">
        <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
          {icon.letter}
        </span>
        <span>
          <strong>{p.label}</strong>
          <small className="cx-block">{p.blurb}</small>
        </span>
      </div>
      {p.steps?.length > 0 && (
        <ol className="cx-steps">
          {p.steps.map((s) => (
            <li key={s}>{s}</li>
          ))}
        </ol>
      )}
      {p.helpUrl &&
        (isWebUrl(p.helpUrl) ? (
          <button type="button" className="link-btn" onClick={() => void openExternal(p.helpUrl).catch(() => undefined)}>
            {p.helpLabel || t("Abrir documentación")} ↗
          </button>
        ) : (
          <p className="mono cx-note">{p.helpUrl}</p>
        ))}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {!custom &&
          vars.map((v, i) => (
            <label key={v.name} className="field">
              <span>{v.label || v.name}</span>
              <input
                className="mono"
                type={v.secret ? "password" : "text"}
                autoComplete="off"
                data-autofocus={i === 0 ? "" : undefined}
                placeholder={v.placeholder}
                value={values[v.name] ?? ""}
                onChange={(e) => setValues((all) => ({ ...all, [v.name]: e.target.value }))}
              />
              {v.hint && <small className="field-hint">{v.hint}</small>}
            </label>
          ))}
        {custom && (
          <>
            <label className="field">
              <span>{t("Nombre de la conexión (opcional)")}</span>
              <input data-autofocus value={label} onChange={(e) => setLabel(e.target.value)} placeholder={t("ej. Mi CRM")} />
            </label>
            {rows.map((r, i) => (
              <div key={i} className="cx-var-row" data-testid="var-row">
                <label className="field">
                  <span>{t("Nombre de la variable")}</span>
                  <input className="mono" value={r.name} placeholder="MI_SERVICIO_API_KEY" onChange={(e) => setRow(i, { name: cleanVarName(e.target.value) })} />
                </label>
                <label className="field">
                  <span>{t("Valor")}</span>
                  <input className="mono" type="password" autoComplete="off" value={r.value} onChange={(e) => setRow(i, { value: e.target.value })} />
                </label>
              </div>
            ))}
            {rows.length < MAX_CUSTOM_ROWS && (
              <button type="button" className="link-btn" onClick={() => setRows((all) => [...all, { name: "", value: "" }])}>
                {t("+ Agregar variable")}
              </button>
            )}
          </>
        )}
        <label className="field">
          <span>{t("¿Cómo usa tu equipo esta herramienta? (opcional)")}</span>
          <textarea
            rows={3}
            maxLength={MAX_INSTRUCTIONS}
            value={instructions}
            onChange={(e) => setInstructions(e.target.value)}
            placeholder={t("ej. Mi equipo trabaja en el tablero Operaciones; las tarjetas nuevas van a la lista Entrada, nunca a Hecho.")}
          />
          <small className="field-hint">{t("Tu agente lo tendrá en cuenta cada vez que use {label}. Lo puedes editar cuando quieras.", { label: p.label })}</small>
        </label>
        {error && (
          <div className="box-err" role="alert">
            <strong>{t("No se pudo conectar")}</strong>
            <div>{error}</div>
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="btn btn-accent" disabled={!valid}>
            {busy ? t("Conectando…") : t("Conectar")}
          </button>
        </div>
        <p className="cx-note">{t("Tu clave se guarda cifrada en este equipo. Kelo le da a tu agente la capacidad de usar {label}, nunca el valor de la clave.", { label: p.label })}</p>
      </form>
    </Modal>
  );
}

export function EditConnectionDialog(props: { client: ToolClient; connection: Connection; onClose: () => void; onSaved: () => void }) {
  const { client, connection: c, onClose, onSaved } = props;
  const [label, setLabel] = useState(c.label);
  const [instructions, setInstructions] = useState(c.instructions ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const ready = !busy && label.trim() !== "";

  const save = async () => {
    if (!ready) return;
    setBusy(true);
    setError("");
    try {
      await client.patchConnection(c.id, { label: label.trim(), instructions: instructions.trim() });
      showToast(t("Conexión {label} actualizada", { label: label.trim() }));
      onSaved();
      onClose();
    } catch (e) {
      setError(errorMessage(e));
      setBusy(false);
    }
  };

  return (
    <Modal title={t("Editar conexión")} onDismiss={busy ? undefined : onClose} testId="connection-edit">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <label className="field">
          <span>{t("Nombre de la conexión")}</span>
          <input data-autofocus value={label} onChange={(e) => setLabel(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("¿Cómo usa tu equipo esta herramienta? (opcional)")}</span>
          <textarea rows={4} maxLength={MAX_INSTRUCTIONS} value={instructions} onChange={(e) => setInstructions(e.target.value)} />
          <small className="field-hint">{t("Se actualiza al instante lo que tu agente sabe de esta herramienta. Tu clave no se toca.")}</small>
        </label>
        {error && (
          <div className="box-err" role="alert">
            <strong>{t("No se pudo guardar")}</strong>
            <div>{error}</div>
          </div>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {t("Cancelar")}
          </button>
          <button type="submit" className="btn btn-accent" disabled={!ready}>
            {busy ? t("Guardando…") : t("Guardar")}
          </button>
        </div>
      </form>
    </Modal>
  );
}

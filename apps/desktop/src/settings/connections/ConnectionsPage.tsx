// The connections page: engine accounts with today's usage and their rate-limit windows, and tool
// connections with their dialogs. Secrets typed here are sent once and never come back.
import { useCallback, useEffect, useState } from "react";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage } from "../../kernel/errors";
import type { Account, AccountWindow, Connection, ToolProvider, UsageSummary } from "../../kernel/records";
import { ConnectDialog } from "../../shell/connect/ConnectDialog";
import { engineDescriptor, OFFERED_ENGINES } from "../../shell/connect/engines";
import { Modal } from "../../ui/Modal";
import { showToast } from "../../ui/toast";
import { apiKeyTasks, connectedOn, resetIn, subscriptionTasks, toolIcon, usageByAccount } from "./format";
import { EditConnectionDialog, ToolConnectDialog } from "./ToolDialogs";
import "./connections.css";

export type Section = "llm" | "tools";

export interface ConnectionsPageProps {
  client: KernelClient;
  active: boolean;
  sections: readonly Section[];
}

interface Data {
  accounts: Account[];
  usage: UsageSummary | null;
  connections: Connection[];
  providers: ToolProvider[];
}

const EMPTY: Data = { accounts: [], usage: null, connections: [], providers: [] };

export function ConnectionsPage({ client, active, sections }: ConnectionsPageProps) {
  const [data, setData] = useState<Data>(EMPTY);
  const [windows, setWindows] = useState<Record<string, AccountWindow>>({});
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [picking, setPicking] = useState<"engine" | "tool" | null>(null);
  const [connecting, setConnecting] = useState<string | null>(null);
  const [toolFor, setToolFor] = useState<ToolProvider | null>(null);
  const [editing, setEditing] = useState<Connection | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError("");
    try {
      const [accounts, usage, connections, providers] = await Promise.all([
        client.accounts(),
        client.usage(),
        client.connections(),
        client.toolProviders(),
      ]);
      setData({ accounts, usage, connections, providers });
      for (const a of accounts) {
        if (a.engine !== "claude" || a.kind !== "subscription") continue;
        client
          .accountWindow(a.id)
          .then((w) => setWindows((all) => ({ ...all, [a.id]: w })))
          .catch(() => undefined);
      }
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setLoading(false);
    }
  }, [client]);

  useEffect(() => {
    if (active) void load();
  }, [active, load]);

  const removeAccount = async (a: Account) => {
    if (!window.confirm(t("¿Quitar la cuenta {label}? El login guardado se conserva por si la reconectas.", { label: a.label }))) return;
    try {
      await client.deleteAccount(a.id);
      showToast(t("Cuenta {label} eliminada", { label: a.label }));
      void load();
    } catch (e) {
      showToast(errorMessage(e), "err");
    }
  };

  const removeConnection = async (c: Connection) => {
    if (!window.confirm(t("¿Quitar la conexión a {label}? El agente pierde la capacidad de usarla y se desinstala la skill.", { label: c.label }))) return;
    try {
      await client.deleteConnection(c.id);
      showToast(t("Conexión {label} eliminada", { label: c.label }));
      void load();
    } catch (e) {
      showToast(errorMessage(e), "err");
    }
  };

  const usage = usageByAccount(data.usage);
  const now = Date.now();

  return (
    <div className="cx-page" data-testid="connections-page">
      {loading && (
        <p className="cx-loading" role="status">
          {t("Cargando…")}
        </p>
      )}
      {error && !loading && (
        <div className="box-err" role="alert" data-testid="connections-error">
          <strong>{t("No se pudo hablar con el kernel")}</strong>
          <div>{error}</div>
          <button type="button" className="btn btn-small" onClick={() => void load()}>
            {t("Reintentar")}
          </button>
        </div>
      )}

      {sections.includes("llm") && (
        <section className="cx-section" aria-labelledby="cx-llm">
          <h3 id="cx-llm">{t("Motor LLM")}</h3>
          {data.accounts.some((a) => a.engine === "gemini") && (
            <p className="cx-note">{t("Gemini está deshabilitado temporalmente. Tus cuentas Gemini se conservan y no se usan hasta reactivar el motor.")}</p>
          )}
          <ul className="cx-rows">
            {data.accounts.map((a) => {
              const d = engineDescriptor(a.engine);
              const u = usage.get(a.id) ?? { costUsd: 0, turns: 0 };
              const w = windows[a.id];
              const five = w?.fiveHour;
              const fiveIn = five ? resetIn(five.resetsAt, now) : "";
              const weekIn = w?.sevenDay ? resetIn(w.sevenDay.resetsAt, now) : "";
              return (
                <li key={a.id} className="cx-row" data-testid="account-row">
                  <span className="glyph-tile" style={{ background: d.tint, color: d.color }} aria-hidden="true">
                    {d.glyph}
                  </span>
                  <span className="cx-row-main">
                    <span>
                      {d.name} · {a.label}{" "}
                      <span className={a.status === "active" ? "cx-dot" : "cx-dot cx-dot-bad"} role="img" aria-label={a.status} />
                    </span>
                    <small>
                      {a.kind === "subscription" ? t("Suscripción") : "API key"}
                      {a.status === "rate_limited" && <> · {t("al límite, vuelve pronto")}</>}
                      {a.status === "error" && <> · {t("con problemas")}</>}
                    </small>
                    {five && (
                      <small data-testid="account-window">
                        {t("ventana 5h: {pct}%", { pct: Math.round(five.utilization ?? 0) })}
                        {fiveIn && <> — {t("se reinicia en {in}", { in: fiveIn })}</>}
                        {w.sevenDay && (
                          <>
                            {" · "}
                            {t("semana: {pct}%", { pct: Math.round(w.sevenDay.utilization ?? 0) })}
                            {weekIn && ` (${weekIn})`}
                          </>
                        )}
                      </small>
                    )}
                  </span>
                  <span className="cx-figure" data-testid="account-usage">
                    {a.kind === "subscription" ? (
                      <>
                        <strong>{u.turns > 0 ? u.turns : "—"}</strong> {subscriptionTasks(u.turns)}
                      </>
                    ) : (
                      <>
                        <strong>${u.costUsd.toFixed(2)}</strong> {apiKeyTasks(u.turns)}
                      </>
                    )}
                  </span>
                  <button type="button" className="icon-btn" title={t("Quitar cuenta")} aria-label={`${t("Quitar cuenta")} ${a.label}`} onClick={() => void removeAccount(a)}>
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
          <button type="button" className="link-btn" onClick={() => setPicking("engine")}>
            {t("+ Agregar cuenta")}
          </button>
          <p className="cx-note">{t("Si una cuenta llega a su límite, Kelo pasa las tareas nuevas a otra automáticamente.")}</p>
        </section>
      )}

      {sections.includes("tools") && (
        <section className="cx-section" aria-labelledby="cx-tools">
          <h3 id="cx-tools">{t("Herramientas")}</h3>
          <ul className="cx-rows">
            {data.connections.map((c) => {
              const icon = toolIcon(c.provider);
              const blurb = data.providers.find((p) => p.id === c.provider)?.blurb ?? "";
              const date = connectedOn(c.createdAt, new Date(now));
              return (
                <li key={c.id} className="cx-row" data-testid="connection-row">
                  <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
                    {icon.letter}
                  </span>
                  <span className="cx-row-main">
                    <span>
                      {c.label} <span className={c.status === "error" ? "cx-dot cx-dot-bad" : "cx-dot"} role="img" aria-label={c.status} />
                    </span>
                    <small>{[blurb, date].filter(Boolean).join(" · ")}</small>
                  </span>
                  <span className="cx-badge" title={t("Kelo instaló la skill que le enseña a usar esta herramienta")}>
                    {t("habilidad activa")}
                  </span>
                  <button type="button" className="icon-btn" title={t("Editar nombre e instrucciones")} aria-label={`${t("Editar nombre e instrucciones")} ${c.label}`} onClick={() => setEditing(c)}>
                    ✎
                  </button>
                  <button type="button" className="icon-btn" title={t("Quitar conexión")} aria-label={`${t("Quitar conexión")} ${c.label}`} onClick={() => void removeConnection(c)}>
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
          <button type="button" className="link-btn" onClick={() => setPicking("tool")}>
            {t("+ Conectar herramienta")}
          </button>
          <p className="cx-note">{t("Al conectar una herramienta, Kelo le enseña a usarla y nunca le muestra tu clave.")}</p>
        </section>
      )}

      {picking === "engine" && (
        <Modal title={t("¿Qué asistente quieres conectar?")} onDismiss={() => setPicking(null)} testId="engine-picker">
          <ul className="cx-rows">
            {OFFERED_ENGINES.map((d) => (
              <li key={d.id} className="cx-row">
                <span className="glyph-tile" style={{ background: d.tint, color: d.color }} aria-hidden="true">
                  {d.glyph}
                </span>
                <span className="cx-row-main">
                  <strong>{d.name}</strong>
                  <small>{d.description}</small>
                </span>
                <button
                  type="button"
                  className="btn btn-small"
                  aria-label={`${t("Elegir")} ${d.name}`}
                  onClick={() => {
                    setPicking(null);
                    setConnecting(d.id);
                  }}
                >
                  {t("Elegir")}
                </button>
              </li>
            ))}
          </ul>
        </Modal>
      )}
      {connecting && <ConnectDialog client={client} engine={connecting} onClose={() => setConnecting(null)} onConnected={() => void load()} />}

      {picking === "tool" && (
        <Modal title={t("¿Qué herramienta quieres conectar?")} onDismiss={() => setPicking(null)} wide testId="tool-picker">
          <p className="modal-sub">{t("Hoy se conecta con tu clave de API. La conexión de un clic llega después.")}</p>
          <div className="cx-grid">
            {data.providers.map((p) => {
              const icon = toolIcon(p.id);
              const done = p.id !== "custom" && data.connections.some((c) => c.provider === p.id);
              return (
                <button
                  key={p.id}
                  type="button"
                  className="cx-tile"
                  onClick={() => {
                    setPicking(null);
                    setToolFor(p);
                  }}
                >
                  <span className="glyph-tile" style={{ background: icon.tint, color: icon.color }} aria-hidden="true">
                    {icon.letter}
                  </span>
                  <strong>
                    {p.label}
                    {done && <span aria-label={t("ya conectada")}> ✓</span>}
                  </strong>
                  <small>{p.blurb}</small>
                </button>
              );
            })}
          </div>
          <p className="cx-note">{t("Google llega después, con un solo permiso para Calendar, Drive, Gmail, Docs y Sheets.")}</p>
        </Modal>
      )}
      {toolFor && <ToolConnectDialog client={client} provider={toolFor} onClose={() => setToolFor(null)} onSaved={() => void load()} />}
      {editing && <EditConnectionDialog client={client} connection={editing} onClose={() => setEditing(null)} onSaved={() => void load()} />}
    </div>
  );
}

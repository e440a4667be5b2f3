// The side panel: product block, "+ Nuevo chat", the chat list, navigation, the update entry and
// the spend footer.
import { forwardRef } from "react";
import type { CentralSession } from "../../central/session";
import { t } from "../../i18n";
import type { Session, SetupStatus } from "../../kernel/records";
import { gaugePercent, HOT_GAUGE_PERCENT, isBusy, roleLine, subscriptionOnly, versionsText, type View } from "./derive";
import { BubbleIcon, CloseIcon, GearIcon, GridIcon, JoinedSquaresIcon, LogoTile, MonitorIcon } from "../../ui/icons";
import type { UpdateOffer } from "./update";

interface Props {
  setup: SetupStatus;
  view: View;
  selectedId: string | null;
  sessions: readonly Session[];
  user: CentralSession | null;
  appVersion: string;
  spend: number;
  budget: number;
  update: UpdateOffer | null;
  applying: boolean;
  onNewChat: () => void;
  onPick: (session: Session) => void;
  onPopOut: (session: Session) => void;
  onDelete: (session: Session) => void;
  onView: (view: View) => void;
  onSignOut: () => void;
  onApplyUpdate: () => void;
  /** Shown as the narrow screen's open drawer. */
  drawer: boolean;
  onCloseDrawer: () => void;
}

export const SidePanel = forwardRef<HTMLElement, Props>(function SidePanel(p, ref) {
  const { setup, view, selectedId, user } = p;
  const role = user?.role;
  const showMac = !setup.os || setup.os === "darwin";
  const percent = gaugePercent(p.spend, p.budget);
  const hot = percent > HOT_GAUGE_PERCENT;

  const nav = (target: View, label: string, icon: JSX.Element) => (
    <button type="button" className={view === target ? "side-nav side-nav-on" : "side-nav"} onClick={() => p.onView(target)}>
      {icon}
      <span>{label}</span>
    </button>
  );

  return (
    <nav className="side" aria-label="Kelo Code" ref={ref}>
      <div className="side-drag" data-drag-region="" />
      {p.drawer && (
        <button type="button" className="icon-btn side-close" title={t("Cerrar menú")} aria-label={t("Cerrar menú")} onClick={p.onCloseDrawer}>
          <CloseIcon size={18} />
        </button>
      )}
      <div className="side-product" data-drag-region="">
        <LogoTile />
        <div className="side-product-text">
          <div className="side-product-name">Kelo Code</div>
          <div className="side-role" title={versionsText(p.appVersion, setup.version)} data-testid="role-line">
            {roleLine(setup, user, p.appVersion)}
          </div>
        </div>
        {user && (
          <button type="button" className="side-signout" title={t("Cerrar sesión")} aria-label={t("Cerrar sesión")} onClick={p.onSignOut}>
            <span aria-hidden="true">⏻</span>
          </button>
        )}
      </div>
      <button
        type="button"
        className={view === "chat" && selectedId === null ? "side-new side-nav-on" : "side-new"}
        onClick={p.onNewChat}
      >
        <BubbleIcon size={16} />
        <span>{t("+ Nuevo chat")}</span>
      </button>
      <div className="side-list" data-testid="chat-list" role="group" aria-label={t("Chats")}>
        {p.sessions.map((s) => (
          // A row of separate buttons: opening, popping out and deleting are each reachable and
          // none sits inside another.
          <div key={s.id} className={s.id === selectedId ? "side-row side-row-on" : "side-row"} data-session={s.id}>
            <button
              type="button"
              className="side-row-main"
              aria-current={s.id === selectedId && view === "chat" ? "page" : undefined}
              onClick={() => p.onPick(s)}
            >
              <span className="side-row-title">{s.title || t("(sin título)")}</span>
              {isBusy(s.status) && (
                <span className="side-dot" data-testid="running-dot" role="img" aria-label={t("En curso")} />
              )}
            </button>
            <span className="side-row-actions">
              <button
                type="button"
                className="side-row-btn"
                title={t("Abrir en ventana aparte")}
                aria-label={t("Abrir en ventana aparte")}
                onClick={() => p.onPopOut(s)}
              >
                <JoinedSquaresIcon size={13} />
              </button>
              <button
                type="button"
                className="side-row-btn"
                title={t("Borrar chat")}
                aria-label={t("Borrar chat")}
                onClick={() => p.onDelete(s)}
              >
                <span aria-hidden="true">✕</span>
              </button>
            </span>
          </div>
        ))}
      </div>
      <div className="side-navs">
        {showMac && nav("mac", t("Mi equipo"), <MonitorIcon size={16} />)}
        {nav("set", t("Ajustes"), <GearIcon size={16} />)}
        {role === "super" && nav("psuper", t("Panel dueño"), <GridIcon size={16} />)}
        {(role === "org_owner" || role === "org_admin" || role === "org_viewer") && nav("porg", t("Panel empresa"), <GridIcon size={16} />)}
        {p.update && (
          <button type="button" className="side-nav side-update" disabled={p.applying} onClick={p.onApplyUpdate}>
            {p.applying ? t("Actualizando…") : t("Actualizar a v{version}", { version: p.update.version })}
          </button>
        )}
      </div>
      <div className="side-foot" data-testid="spend-footer">
        {subscriptionOnly(setup) ? (
          <div className="side-foot-line">
            <span>{t("Plan por suscripción")}</span>
            <span className="side-foot-ok" aria-hidden="true">
              ✓
            </span>
          </div>
        ) : (
          <>
            <div className="side-foot-line">
              <span>{t("Gasto de hoy")}</span>
              <span className="side-spend" data-testid="spend">
                ${p.spend.toFixed(2)}
              </span>
            </div>
            <div className={hot ? "gauge gauge-hot" : "gauge"} data-testid="gauge" data-percent={percent.toFixed(0)}>
              <div className="gauge-fill" style={{ width: `${percent}%` }} />
            </div>
          </>
        )}
      </div>
    </nav>
  );
});

// The main workspace: side panel, the current view, the update bar and the floating layer, over a
// WorkspaceController that holds the workspace-wide services. Navigation and the drawer are the
// view's own state.
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { checkSession, signOut } from "../../central/session";
import { ChatView } from "../../chat";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import type { Session, SetupStatus } from "../../kernel/records";
import { CloseIcon, LogoTile, MenuIcon } from "../../ui/icons";
import { showToast } from "../../ui/toast";
import { appVersion, nativeFiles, openChatWindow } from "../bridge";
import { WorkspaceController } from "./controller";
import { narrowTitle, orgTier, ownSessions, visibleApprovals, type View } from "./derive";
import { FloatingLayer } from "./FloatingLayer";
import { SidePanel } from "./SidePanel";
import { checkForUpdate, type UpdateCheck } from "./update";
import { SettingsView } from "../../settings/SettingsView";
import { MacPlaceholder, OrgPanelPlaceholder, OwnerPanelPlaceholder } from "./views";
import "../../ui/theme.css";
import "./workspace.css";

export interface WorkspaceProps {
  client: KernelClient;
  setup: SetupStatus;
  onRerunOnboarding: () => void;
  checkUpdate?: UpdateCheck;
}

export function Workspace({ client, setup, onRerunOnboarding, checkUpdate = checkForUpdate }: WorkspaceProps) {
  const dailyBudget = setup.budget?.dailyUsd ?? 0;
  const ws = useMemo(
    () =>
      new WorkspaceController({
        client,
        budget: dailyBudget,
        checkSession,
        checkUpdate,
        appVersion,
        openChatWindow,
        toast: showToast,
      }),
    [client, dailyBudget, checkUpdate],
  );
  const { sessions, selected, spend, budget, approvals, deciding, user, version, update, applying } = useSyncExternalStore(
    ws.subscribe,
    ws.getSnapshot,
  );
  const [view, setView] = useState<View>("chat");
  const [prefill, setPrefill] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const [barDismissed, setBarDismissed] = useState(false);

  useEffect(() => ws.start(), [ws]);

  // Coming back to the window may be the moment to look for an update again.
  useEffect(() => {
    const onReturn = () => {
      if (document.visibilityState === "visible") ws.returned();
    };
    document.addEventListener("visibilitychange", onReturn);
    window.addEventListener("focus", onReturn);
    return () => {
      document.removeEventListener("visibilitychange", onReturn);
      window.removeEventListener("focus", onReturn);
    };
  }, [ws]);

  // Escape closes the drawer.
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setMenuOpen(false);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [menuOpen]);

  // ---- actions ----

  const pick = (s: Session | null) => {
    ws.select(s);
    setView("chat");
    setMenuOpen(false);
  };

  const go = (v: View) => {
    setView(v);
    setMenuOpen(false);
  };

  const remove = (s: Session) => {
    if (window.confirm(t("¿Borrar este chat? Se elimina también su historial."))) void ws.deleteSession(s);
  };

  const doSignOut = () => {
    signOut();
    onRerunOnboarding();
  };

  // ---- chat callbacks ----

  const onSessionCreated = useCallback((s: Session) => ws.sessionCreated(s), [ws]);
  const onSessionReplaced = useCallback((old: string, s: Session) => ws.sessionReplaced(old, s), [ws]);
  const onTurnDone = useCallback(() => void ws.refreshSpend(), [ws]);
  const onPrefillConsumed = useCallback(() => setPrefill(""), []);
  const toggleMenu = useCallback(() => setMenuOpen((o) => !o), []);
  const askChat = useCallback((q: string) => {
    setPrefill(q);
    setView("chat");
    setMenuOpen(false);
  }, []);

  const owner = user ? user.email : "local";
  const listed = ownSessions(sessions, owner);
  const cards = visibleApprovals(approvals, view, selected?.id ?? null);

  return (
    <>
      <div className="app-bg" />
      <div className="app-grain" />
      <div className={menuOpen ? "ws ws-menu-open" : "ws"} data-testid="workspace">
        <div className="ws-backdrop" onClick={() => setMenuOpen(false)} />
        <SidePanel
          setup={setup}
          view={view}
          selectedId={selected?.id ?? null}
          sessions={listed}
          user={user}
          appVersion={version}
          spend={spend}
          budget={budget}
          update={update}
          applying={applying}
          onNewChat={() => pick(null)}
          onPick={pick}
          onPopOut={(s) => ws.popOut(s)}
          onDelete={remove}
          onView={go}
          onSignOut={doSignOut}
          onApplyUpdate={() => void ws.applyUpdate()}
        />
        <main className="ws-main">
          {update && !barDismissed && (
            <div className="update-bar" role="status">
              <span>{t("Kelo Code {version} está lista", { version: update.version })}</span>
              <button type="button" className="btn btn-small btn-accent" disabled={applying} onClick={() => void ws.applyUpdate()}>
                {applying ? t("Actualizando…") : t("Actualizar")}
              </button>
              <button type="button" className="icon-btn" title={t("Ahora no")} onClick={() => setBarDismissed(true)}>
                <CloseIcon size={14} />
              </button>
            </div>
          )}
          {view !== "chat" && (
            <div className="ws-narrow-top">
              <button
                type="button"
                className="icon-btn"
                title={menuOpen ? t("Cerrar menú") : t("Abrir menú")}
                aria-expanded={menuOpen}
                onClick={toggleMenu}
              >
                {menuOpen ? <CloseIcon size={18} /> : <MenuIcon size={18} />}
              </button>
              <span className="ws-narrow-title">{narrowTitle(view, selected)}</span>
              <LogoTile small />
            </div>
          )}
          <section className="ws-view" hidden={view !== "chat"}>
            <ChatView
              client={client}
              setup={setup}
              active={view === "chat"}
              prefill={prefill}
              onPrefillConsumed={onPrefillConsumed}
              session={selected}
              onSessionCreated={onSessionCreated}
              onSessionReplaced={onSessionReplaced}
              onTurnDone={onTurnDone}
              menuOpen={menuOpen}
              onMenuToggle={toggleMenu}
              files={nativeFiles}
            />
          </section>
          <section className="ws-view" hidden={view !== "mac"}>
            <MacPlaceholder client={client} onAsk={askChat} />
          </section>
          <section className="ws-view" hidden={view !== "set"}>
            <SettingsView
              client={client}
              setup={setup}
              active={view === "set"}
              onBudget={(b) => ws.setBudget(b)}
              onRerunOnboarding={onRerunOnboarding}
            />
          </section>
          {view === "psuper" && (
            <section className="ws-view">
              <OwnerPanelPlaceholder />
            </section>
          )}
          {view === "porg" && (
            <section className="ws-view">
              <OrgPanelPlaceholder tier={orgTier(user?.role)} />
            </section>
          )}
        </main>
      </div>
      <FloatingLayer approvals={cards} deciding={deciding} onDecide={(c, d) => void ws.decide(c, d)} />
    </>
  );
}

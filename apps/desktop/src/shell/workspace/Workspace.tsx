// The main workspace: side panel, the current view, the update bar and the floating layer, over a
// WorkspaceController that holds the workspace-wide services. Navigation and the drawer are the
// view's own state.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { checkSession, signOut } from "../../central/session";
import { ChatView, COMPOSER_INPUT_ID } from "../../chat";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import type { Session, SetupStatus } from "../../kernel/records";
import { CloseIcon, LogoTile, MenuIcon } from "../../ui/icons";
import { showToast } from "../../ui/toast";
import { useMediaQuery } from "../../ui/useMediaQuery";
import { appVersion, nativeFiles, openChatWindow } from "../bridge";
import { WorkspaceController } from "./controller";
import { narrowTitle, orgTier, ownSessions, visibleApprovals, type View } from "./derive";
import { FloatingLayer } from "./FloatingLayer";
import { SidePanel } from "./SidePanel";
import { checkForUpdate, type UpdateCheck } from "./update";
import { SettingsView } from "../../settings/SettingsView";
import { OrgPanel, OwnerConsole } from "../../central/panels";
import { ComputerView } from "../../settings/computer/ComputerView";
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
  // Below this width the side panel is a drawer (the same breakpoint as the stylesheet's).
  const narrow = useMediaQuery("(max-width: 760px)");
  const side = useRef<HTMLElement>(null);
  const main = useRef<HTMLElement>(null);
  const floating = useRef<HTMLDivElement>(null);
  const drawerWasOpen = useRef(false);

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

  // The drawer is a dialog: closed, nothing in it takes focus; open, nothing behind it does.
  // Focus moves in when it opens and back to the menu button when it closes.
  const drawerOpen = narrow && menuOpen;
  useLayoutEffect(() => {
    if (side.current) side.current.inert = narrow && !menuOpen;
    if (main.current) main.current.inert = drawerOpen;
    if (floating.current) floating.current.inert = drawerOpen;
    if (drawerOpen && !drawerWasOpen.current) side.current?.querySelector<HTMLElement>("button:not(:disabled)")?.focus();
    if (!drawerOpen && drawerWasOpen.current) {
      const toggles = Array.from(document.querySelectorAll<HTMLElement>("[data-menu-toggle]"));
      toggles.find((b) => b.offsetParent !== null)?.focus();
    }
    drawerWasOpen.current = drawerOpen;
  }, [narrow, menuOpen, drawerOpen, view]);

  // Escape closes the drawer, unless a popover inside took the key.
  useEffect(() => {
    if (!menuOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) setMenuOpen(false);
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
    if (!window.confirm(t("¿Borrar este chat? Se elimina también su historial."))) return;
    // The row goes with its buttons: the keyboard goes on from the next chat, or the first one above.
    const ids = listed.map((x) => x.id);
    const at = ids.indexOf(s.id);
    const neighbour = ids[at + 1] ?? ids[at - 1];
    void ws.deleteSession(s).then(() =>
      // Once the list without the row is on screen.
      requestAnimationFrame(() => {
        if (document.activeElement !== document.body && document.activeElement !== null) return;
        const row = neighbour === undefined ? null : document.querySelector<HTMLElement>(`.side-row[data-session="${CSS.escape(neighbour)}"] .side-row-main`);
        (row ?? document.querySelector<HTMLElement>(".side-new"))?.focus();
      }),
    );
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

  const skipToComposer = () => {
    setView("chat");
    setMenuOpen(false);
    // The chat view may have been hidden a moment ago: focus once it shows.
    requestAnimationFrame(() => document.getElementById(COMPOSER_INPUT_ID)?.focus());
  };

  const owner = user ? user.email : "local";
  const listed = ownSessions(sessions, owner);
  const cards = visibleApprovals(approvals, view, selected?.id ?? null);

  return (
    <>
      <div className="app-bg" />
      <div className="app-grain" />
      {!drawerOpen && (
        <a
          className="skip-link"
          href={`#${COMPOSER_INPUT_ID}`}
          onClick={(e) => {
            e.preventDefault();
            skipToComposer();
          }}
        >
          {t("Ir al mensaje")}
        </a>
      )}
      <div className={menuOpen ? "ws ws-menu-open" : "ws"} data-testid="workspace">
        <div className="ws-backdrop" onClick={() => setMenuOpen(false)} />
        <SidePanel
          ref={side}
          drawer={drawerOpen}
          onCloseDrawer={() => setMenuOpen(false)}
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
        <main className="ws-main" ref={main}>
          {update && !barDismissed && (
            <div className="update-bar" role="status">
              <span>{t("Kelo Code {version} está lista", { version: update.version })}</span>
              <button type="button" className="btn btn-small btn-accent" disabled={applying} onClick={() => void ws.applyUpdate()}>
                {applying ? t("Actualizando…") : t("Actualizar")}
              </button>
              <button type="button" className="icon-btn" title={t("Ahora no")} aria-label={t("Ahora no")} onClick={() => setBarDismissed(true)}>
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
                aria-label={menuOpen ? t("Cerrar menú") : t("Abrir menú")}
                aria-expanded={menuOpen}
                data-menu-toggle=""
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
              voiceClient={client}
            />
          </section>
          <section className="ws-view" hidden={view !== "mac"}>
            <ComputerView client={client} onAsk={askChat} />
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
              <OwnerConsole />
            </section>
          )}
          {view === "porg" && (
            <section className="ws-view">
              <OrgPanel tier={orgTier(user?.role)} />
            </section>
          )}
        </main>
      </div>
      <FloatingLayer ref={floating} approvals={cards} deciding={deciding} onDecide={(c, d) => void ws.decide(c, d)} />
    </>
  );
}

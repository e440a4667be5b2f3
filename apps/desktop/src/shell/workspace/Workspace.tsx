// The main workspace: side panel, the current view, the update bar, floating approval cards and
// toasts, and the workspace-wide services (session list, today's spend, update checks, events).
import { useCallback, useEffect, useRef, useState } from "react";
import { checkSession, signOut, type CentralSession } from "../../central/session";
import { ChatView } from "../../chat";
import { t } from "../../i18n";
import type { KernelClient } from "../../kernel/client";
import { errorMessage, isKernelError } from "../../kernel/errors";
import { fields, textOf } from "../../kernel/payload";
import { CloseIcon, LogoTile, MenuIcon } from "../../ui/icons";
import { showToast } from "../../ui/toast";
import type { ApprovalDecision, Session, SetupStatus } from "../../kernel/records";
import { appVersion, inDesktopHost, nativeFiles, openChatWindow } from "../bridge";
import {
  listedSessions,
  narrowTitle,
  orgTier,
  ownSessions,
  putFirst,
  upsertApproval,
  visibleApprovals,
  withStatus,
  type FloatingApproval,
  type View,
} from "./derive";
import { FloatingLayer } from "./FloatingLayer";
import { SidePanel } from "./SidePanel";
import { checkForUpdate, type UpdateCheck, type UpdateOffer } from "./update";
import { MacPlaceholder, OrgPanelPlaceholder, OwnerPanelPlaceholder, SettingsPlaceholder } from "./views";
import "../../ui/theme.css";
import "./workspace.css";

export const SPEND_REFRESH_MS = 20_000;
export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000;
export const UPDATE_RECHECK_AFTER_MS = 30 * 60 * 1000;

export const WORKSPACE_EVENTS = [
  "approval.asked",
  "approval.resolved",
  "turn.completed",
  "session.created",
  "session.closed",
  "session.status",
] as const;

export interface WorkspaceProps {
  client: KernelClient;
  setup: SetupStatus;
  onRerunOnboarding: () => void;
  checkUpdate?: UpdateCheck;
}


export function Workspace({ client, setup, onRerunOnboarding, checkUpdate = checkForUpdate }: WorkspaceProps) {
  const [view, setView] = useState<View>("chat");
  const [selected, setSelected] = useState<Session | null>(null);
  const [sessions, setSessions] = useState<readonly Session[]>([]);
  const [spend, setSpend] = useState(0);
  const [budget, setBudget] = useState(setup.budget?.dailyUsd ?? 0);
  const [approvals, setApprovals] = useState<readonly FloatingApproval[]>([]);
  const [deciding, setDeciding] = useState<ReadonlySet<string>>(new Set());
  const [prefill, setPrefill] = useState("");
  const [user, setUser] = useState<CentralSession | null>(null);
  const [version, setVersion] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const [update, setUpdate] = useState<UpdateOffer | null>(null);
  const [applying, setApplying] = useState(false);
  const [barDismissed, setBarDismissed] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const loadSessions = useCallback(async () => {
    try {
      const list = listedSessions(await client.sessions(true));
      if (!alive.current) return;
      setSessions(list);
      // The chat keeps showing its session; only the record is refreshed.
      setSelected((cur) => (cur ? (list.find((s) => s.id === cur.id) ?? cur) : cur));
    } catch {
      // The list stays as it was.
    }
  }, [client]);

  const refreshSpend = useCallback(async () => {
    try {
      const usage = await client.usage();
      if (alive.current && typeof usage?.todayUsd === "number") setSpend(usage.todayUsd);
    } catch {
      // Spend stays as it was.
    }
  }, [client]);

  // Session list, central session and claim.
  useEffect(() => {
    void loadSessions();
    void (async () => {
      let u: CentralSession | null = null;
      try {
        u = await checkSession();
      } catch {
        u = null;
      }
      if (!alive.current) return;
      setUser(u);
      try {
        const claimed = await client.claimSessions();
        if (alive.current && claimed && claimed.claimed > 0) void loadSessions();
      } catch {
        // Claiming is housekeeping.
      }
    })();
  }, [client, loadSessions]);

  // Application version, once.
  useEffect(() => {
    if (!inDesktopHost()) return;
    appVersion().then(
      (v) => alive.current && setVersion(v),
      () => undefined,
    );
  }, []);

  // Today's spend now and every 20 s.
  useEffect(() => {
    void refreshSpend();
    const timer = setInterval(() => void refreshSpend(), SPEND_REFRESH_MS);
    return () => clearInterval(timer);
  }, [refreshSpend]);

  // Update checks: now, every 6 hours, and on return after 30 minutes.
  useEffect(() => {
    let last = 0;
    const check = () => {
      last = Date.now();
      checkUpdate().then(
        (offer) => {
          if (alive.current && offer) setUpdate(offer);
        },
        () => undefined,
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_MS);
    const onReturn = () => {
      if (document.visibilityState === "visible" && Date.now() - last > UPDATE_RECHECK_AFTER_MS) check();
    };
    document.addEventListener("visibilitychange", onReturn);
    window.addEventListener("focus", onReturn);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onReturn);
      window.removeEventListener("focus", onReturn);
    };
  }, [checkUpdate]);

  // Kernel events for the whole workspace.
  useEffect(() => {
    let close = () => {};
    try {
      close = client.events({ types: WORKSPACE_EVENTS }, (event) => {
        const ev = fields(event);
        const p = fields(ev.payload);
        switch (ev.type) {
          case "turn.completed":
            void refreshSpend();
            break;
          case "session.created":
          case "session.closed":
            void loadSessions();
            break;
          case "session.status":
            setSessions((list) => withStatus(list, ev.sessionId, p.status));
            break;
          case "approval.asked": {
            const approvalId = textOf(p.approvalId);
            if (!approvalId) break;
            setApprovals((cards) =>
              upsertApproval(cards, { approvalId, sessionId: textOf(ev.sessionId), tool: textOf(p.tool), risk: textOf(p.risk), input: p.input }),
            );
            break;
          }
          case "approval.resolved": {
            const approvalId = textOf(p.approvalId);
            setApprovals((cards) => cards.filter((c) => c.approvalId !== approvalId));
            break;
          }
        }
      });
    } catch {
      // Without events the workspace still works; it just learns later.
    }
    return () => close();
  }, [client, loadSessions, refreshSpend]);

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
    setSelected(s);
    setView("chat");
    setMenuOpen(false);
  };

  const go = (v: View) => {
    setView(v);
    setMenuOpen(false);
  };

  const remove = async (s: Session) => {
    if (!window.confirm(t("¿Borrar este chat? Se elimina también su historial."))) return;
    try {
      await client.deleteSession(s.id, { purge: true });
    } catch (e) {
      // The chat is still there: say so instead of pretending it went.
      showToast(errorMessage(e), "err");
      return;
    }
    setSessions((list) => list.filter((x) => x.id !== s.id));
    setSelected((cur) => (cur?.id === s.id ? null : cur));
  };

  const popOut = (s: Session) => {
    openChatWindow(s.id, s.title || "Kelo Code").catch((e) => showToast(errorMessage(e), "err"));
  };

  const decide = async (card: FloatingApproval, decision: ApprovalDecision) => {
    if (deciding.has(card.approvalId)) return;
    setDeciding((d) => new Set(d).add(card.approvalId));
    try {
      await client.resolveApproval(card.approvalId, decision);
      setApprovals((cards) => cards.filter((c) => c.approvalId !== card.approvalId));
    } catch (e) {
      const refused = isKernelError(e) && e.status >= 400 && e.status < 500;
      showToast(refused ? t("Esa aprobación ya expiró") : errorMessage(e), "err");
    } finally {
      setDeciding((d) => {
        const next = new Set(d);
        next.delete(card.approvalId);
        return next;
      });
    }
  };

  const applyUpdate = async () => {
    if (!update || applying) return;
    setApplying(true);
    try {
      await update.apply();
    } catch (e) {
      setApplying(false);
      showToast(t("No se pudo actualizar: {error}", { error: errorMessage(e) }), "err");
    }
  };

  const doSignOut = () => {
    signOut();
    onRerunOnboarding();
  };

  // ---- chat callbacks ----

  const onSessionCreated = useCallback((s: Session) => {
    setSessions((list) => putFirst(list, s));
    setSelected(s);
  }, []);
  const onSessionReplaced = useCallback((old: string, s: Session) => {
    setSessions((list) => putFirst(list, s, old));
    setSelected(s);
  }, []);
  const onTurnDone = useCallback(() => void refreshSpend(), [refreshSpend]);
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
          onPopOut={popOut}
          onDelete={(s) => void remove(s)}
          onView={go}
          onSignOut={doSignOut}
          onApplyUpdate={() => void applyUpdate()}
        />
        <main className="ws-main">
          {update && !barDismissed && (
            <div className="update-bar" role="status">
              <span>{t("Kelo Code {version} está lista", { version: update.version })}</span>
              <button type="button" className="btn btn-small btn-accent" disabled={applying} onClick={() => void applyUpdate()}>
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
            <SettingsPlaceholder client={client} setup={setup} onBudget={setBudget} onRerunOnboarding={onRerunOnboarding} />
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
      <FloatingLayer approvals={cards} deciding={deciding} onDecide={(c, d) => void decide(c, d)} />
    </>
  );
}

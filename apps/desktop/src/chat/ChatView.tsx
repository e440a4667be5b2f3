// The chat view: top bar, timeline, terminal panel and composer over one ChatController.
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { t } from "../i18n";
import type { Session, SetupStatus } from "../kernel/records";
import { CloseIcon, DownloadIcon, MenuIcon, StopIcon, TerminalIcon } from "../ui/icons";
import { showToast } from "../ui/toast";
import { ActivityFeed } from "./activity-feed/ActivityFeed";
import { Announcer, type Announcement } from "./announce";
import { Composer, type ComposerDictation, type ComposerHandle, type NativeFiles } from "./Composer";
import { ChatController, type ChatKernel } from "./controller";
import { ChatEnvironmentContext } from "./environment";
import { assistantText, countersText, effortName, engineName, showMoney, statusLine } from "./format";
import { AUTO } from "./picker";
import { APPROVAL_SHORTCUT, EmptyTimeline, HistoryError, TimelineList } from "./TimelineView";
import { useVoiceSurface } from "../voice/useVoiceSurface";
import { VoiceOverlay } from "../voice/VoiceOverlay";
import type { VoiceKernel } from "../voice/surface";
import "./markdown.css";
import "./chat.css";

export interface ChatViewProps {
  client: ChatKernel;
  setup: SetupStatus;
  active: boolean;
  prefill?: string;
  onPrefillConsumed?: () => void;
  session: Session | null;
  onSessionCreated?: (session: Session) => void;
  onSessionReplaced?: (oldId: string, session: Session) => void;
  onTurnDone?: () => void;
  menuOpen?: boolean;
  onMenuToggle?: () => void;
  /** The desktop host's file picker and drops; none in a browser. */
  files?: NativeFiles;
  /** The kernel for the voice conversation and dictation; without it the chat has no voice. */
  voiceClient?: VoiceKernel;
}

/** Closer to the end than this, the timeline follows new content. */
const STICK_PX = 80;
const NO_SESSION = "__ninguna__";
/** Announcements kept in the live region: enough for a reader catching up, not a second timeline. */
const ANNOUNCED = 5;

const noSubscribe = () => () => {};
const noSnapshot = () => null;

function announcementText(a: Announcement): string {
  if (a.kind === "approval") return t("Kelo pide aprobación: {risk}. Pulsa {key} para responder.", { risk: a.risk, key: APPROVAL_SHORTCUT });
  return t("Kelo: {text}", { text: assistantText(a) });
}

export function ChatView(props: ChatViewProps) {
  const { setup, active, session, menuOpen, onMenuToggle } = props;
  const { client } = props;
  const environment = useContext(ChatEnvironmentContext);
  const [chat] = useState(() => new ChatController({ client, setup, toast: showToast, save: environment?.save }));
  const snap = useSyncExternalStore(chat.subscribe, chat.getSnapshot);
  const [terminalOpen, setTerminalOpen] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const composer = useRef<ComposerHandle>(null);
  const terminalToggle = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const [announcer] = useState(() => new Announcer());
  const [announced, setAnnounced] = useState<readonly { id: number; text: string }[]>([]);
  const voice = useVoiceSurface(props.voiceClient, setup, active, (s) => chat.adopt(s), chat.getSnapshot().session?.id ?? null);
  const voiceSnap = useSyncExternalStore(voice?.subscribe ?? noSubscribe, voice?.getSnapshot ?? noSnapshot);
  const dictation: ComposerDictation | undefined = voice && voiceSnap ? { dictating: voiceSnap.dictating, toggle: () => voice.dictate() } : undefined;

  // The latest callbacks, without re-creating the controller when the parent re-renders.
  const latest = useRef(props);
  latest.current = props;
  useLayoutEffect(() => {
    chat.setHooks({
      onSessionCreated: (s) => latest.current.onSessionCreated?.(s),
      onSessionReplaced: (old, s) => latest.current.onSessionReplaced?.(old, s),
      onTurnDone: () => latest.current.onTurnDone?.(),
      onAttached: (id) => voice?.attachSession(id),
    });
  }, [chat, voice]);

  useEffect(() => () => chat.dispose(), [chat]);

  useEffect(() => {
    void chat.attach(session);
  }, [chat, session]);

  useEffect(() => {
    if (active) void chat.loadModels();
  }, [chat, active]);

  const { timeline, models, choice, attachments, deciding, historyError } = snap;
  const current = snap.session;

  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [timeline.items, timeline.pinned, historyError]);

  useEffect(() => {
    const news = announcer.update(current?.id ?? null, timeline);
    if (news.length === 0) return;
    setAnnounced((prev) => [...prev, ...news.map((a, i) => ({ id: (prev.at(-1)?.id ?? 0) + i + 1, text: announcementText(a) }))].slice(-ANNOUNCED));
  }, [announcer, current?.id, timeline]);

  const closeTerminal = useCallback(() => {
    setTerminalOpen(false);
    terminalToggle.current?.focus();
  }, []);

  // Escape closes the terminal panel; a popover that handled the key first keeps it.
  useEffect(() => {
    if (!terminalOpen || !active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !e.defaultPrevented) closeTerminal();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [terminalOpen, active, closeTerminal]);

  // The shortcut takes the keyboard to the oldest approval still waiting in this chat.
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.key.toLowerCase() !== "a") return;
      const button = root.current?.querySelector<HTMLButtonElement>(".tl-approval [data-decision='allow']:not(:disabled)");
      if (!button) return;
      e.preventDefault();
      button.focus();
      button.scrollIntoView({ block: "nearest" });
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [active]);

  const onScroll = useCallback(() => {
    const el = scroller.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= STICK_PX;
  }, []);

  const onSent = useCallback(() => {
    stick.current = true;
  }, []);

  const onDecide = useCallback((id: string, decision: Parameters<ChatController["decide"]>[1]) => void chat.decide(id, decision), [chat]);
  const onSuggest = useCallback((text: string) => composer.current?.setText(text), []);
  const onRetryHistory = useCallback(() => chat.retryHistory(), [chat]);

  const money = showMoney(setup);
  const engine = engineName(current?.engine);
  const model = current?.model ? models.find((m) => m.id === current.model) : undefined;
  const routeReason = current ? current.routeReason : t("default de sesión → claude");
  let pill = engine;
  if (model) pill += " · " + model.label;
  if (current?.effort) pill += " · " + effortName(current.effort);
  const counters = countersText(timeline.counters, money);
  const hint = !!current && choice.effort !== (current.effort || AUTO);

  return (
    <div className="chat" ref={root}>
      <header className="chat-top">
        {onMenuToggle && (
          <button
            type="button"
            className="icon-btn chat-menu-btn"
            title={menuOpen ? t("Cerrar menú") : t("Abrir menú")}
            aria-label={menuOpen ? t("Cerrar menú") : t("Abrir menú")}
            aria-expanded={!!menuOpen}
            data-menu-toggle=""
            onClick={onMenuToggle}
          >
            {menuOpen ? <CloseIcon size={18} /> : <MenuIcon size={18} />}
          </button>
        )}
        <div className="chat-heading">
          <div className="chat-title" data-testid="chat-title">
            {current?.title || t("Nueva tarea")}
          </div>
          <div className="chat-status" data-testid="chat-status" role="status">
            {statusLine(timeline.running, current, models)}
            {counters !== "" && (
              <span className="chat-counters" data-testid="chat-counters">
                {" · "}
                {counters}
              </span>
            )}
          </div>
        </div>
        <div className="chat-pills">
          <span className="engine-pill" title={routeReason ? `${engine} — ${routeReason}` : engine} data-testid="engine-pill">
            <span className={timeline.running ? "engine-dot" : "engine-dot engine-dot-idle"} aria-hidden="true" />
            {pill}
          </span>
          {routeReason && <span className="route-pill">{routeReason}</span>}
        </div>
        <div className="chat-actions">
          {timeline.running && (
            <button type="button" className="btn btn-small" onClick={() => void chat.stop()}>
              <StopIcon size={14} /> {t("Detener")}
            </button>
          )}
          {current && environment && (
            <button type="button" className="btn btn-small" onClick={() => void chat.exportSession()}>
              <DownloadIcon size={14} /> {t("Exportar sesión")}
            </button>
          )}
          <button
            type="button"
            ref={terminalToggle}
            className={terminalOpen ? "btn btn-small btn-on" : "btn btn-small"}
            aria-pressed={terminalOpen}
            onClick={() => setTerminalOpen(!terminalOpen)}
          >
            <TerminalIcon size={14} /> {t("Terminal")}
          </button>
        </div>
      </header>
      <div className="chat-body">
        <div className="chat-main">
          <section className="timeline" ref={scroller} onScroll={onScroll} data-testid="timeline" aria-label={t("Conversación")}>
            {timeline.items.length === 0 && timeline.pinned === null && historyError === null ? (
              <EmptyTimeline onSuggest={onSuggest} />
            ) : (
              <div className="timeline-inner">
                <TimelineList
                  items={timeline.items}
                  pinned={timeline.pinned}
                  engine={engine}
                  deciding={deciding}
                  onDecide={onDecide}
                  scroller={scroller}
                />
                {historyError !== null && <HistoryError message={historyError} onRetry={onRetryHistory} />}
              </div>
            )}
          </section>
          <div className="sr-only" role="log" aria-live="polite" data-testid="chat-announcer">
            {announced.map((a) => (
              <p key={a.id}>{a.text}</p>
            ))}
          </div>
          <Composer
            ref={composer}
            chat={chat}
            active={active}
            attachments={attachments}
            models={models}
            choice={choice}
            hint={hint}
            prefill={props.prefill}
            onPrefillConsumed={props.onPrefillConsumed}
            onSent={onSent}
            files={props.files}
            dictation={dictation}
          />
          {voice && <VoiceOverlay surface={voice} />}
        </div>
        {terminalOpen && (
          <aside className="terminal-panel" data-testid="terminal-panel" aria-label={t("Terminal")}>
            <div className="terminal-head">
              <span>{t("Terminal")}</span>
              <button type="button" className="icon-btn" title={t("Cerrar terminal")} aria-label={t("Cerrar terminal")} onClick={closeTerminal}>
                <CloseIcon size={14} />
              </button>
            </div>
            <ActivityFeed client={client} active={terminalOpen} sessionId={current?.id ?? NO_SESSION} showMoney={money} />
          </aside>
        )}
      </div>
    </div>
  );
}

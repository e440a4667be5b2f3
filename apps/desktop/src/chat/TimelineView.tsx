// The timeline's rows. Each row is memoised on its item (items are immutable and replaced only
// when they change), so a streamed delta re-renders one bubble however long the thread is.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { t } from "../i18n";
import type { ApprovalDecision } from "../kernel/records";
import { CheckIcon, ChevronIcon, CrossIcon, Spinner, WarningIcon } from "../ui/icons";
import { assistantText, noticeText } from "./format";
import { renderMarkdown, streamingMarkdownParts, type MarkdownParts } from "./markdown";
import { toolDisplayName } from "./tools";
import type { ApprovalItem, AssistantItem, NoticeCode, TimelineItem, ToolItem, UserItem } from "./timeline";

export type DecideFn = (approvalId: string, decision: ApprovalDecision) => void;

/** The key that takes the keyboard to the approval waiting in a chat. */
export const APPROVAL_SHORTCUT = "Alt+A";

function UserRow({ item }: { item: UserItem }) {
  let badge: JSX.Element | null = null;
  if (item.failed) badge = <span className="tl-badge tl-badge-err">{t("No enviado")}</span>;
  else if (item.queued) badge = <span className="tl-badge">{t("En cola")}</span>;
  else if (item.steered) badge = <span className="tl-badge tl-badge-ok">{t("Al agente")}</span>;
  return (
    <div className={item.pending ? "tl-row tl-user tl-pending" : "tl-row tl-user"} data-kind="user">
      <div className="tl-sender">
        {t("Tú")} {badge}
      </div>
      <div className="tl-user-text">{item.text}</div>
      {item.attachments && item.attachments.length > 0 && (
        <div className="tl-files">
          {item.attachments.map((name, i) => (
            <span className="tl-file" key={i}>
              {name}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

const CURSOR = '<span class="tl-cursor" aria-hidden="true"></span>';

/**
 * A block of a streamed reply as its own element. Each block is laid out on its own, so a frame
 * lays out only the unfinished one however long the reply (one run of text would be laid out
 * whole every time). Between two paragraphs the joined HTML puts two line breaks; a new element
 * already starts a new line, so one of them goes.
 */
function asBlock(html: string): string {
  return html.startsWith("<br><br>") ? html.slice(4) : html;
}

/** Finished blocks per group: a frame lays out and paints the bubble's groups, not every block. */
export const BLOCK_GROUP = 32;

/**
 * A group of finished blocks. A full group never changes again; it is laid out and painted as one
 * box, and not at all while off screen, so a reply thousands of blocks long costs each frame no
 * more than a short one.
 */
const BlockGroup = memo(
  function BlockGroup({ blocks }: { blocks: readonly string[] }) {
    return (
      <div className="md-group">
        {blocks.map((html, i) => (
          <div className="md-chunk" key={i} dangerouslySetInnerHTML={{ __html: asBlock(html) }} />
        ))}
      </div>
    );
  },
  // Blocks are only ever appended, and each keeps its string: length and last say it all.
  (a, b) => a.blocks.length === b.blocks.length && a.blocks[a.blocks.length - 1] === b.blocks[b.blocks.length - 1],
);

/** The finished blocks change only when a block is completed, not on every streamed frame. */
const FinishedBlocks = memo(function FinishedBlocks({ done }: { done: readonly string[] }) {
  const groups: JSX.Element[] = [];
  for (let at = 0; at < done.length; at += BLOCK_GROUP) {
    groups.push(<BlockGroup key={at} blocks={done.slice(at, at + BLOCK_GROUP)} />);
  }
  return <>{groups}</>;
});

/** A reply that was still being written when its row appeared: the finished blocks stay put. */
function StreamedText({ text, streaming }: { text: string; streaming: boolean }) {
  // One renderer per bubble: while the text grows, its finished blocks are neither parsed again
  // nor replaced in the page; only the unfinished tail's element changes from frame to frame.
  const render = useRef<((text: unknown) => MarkdownParts) | null>(null);
  render.current ??= streamingMarkdownParts();
  const parts = useMemo(() => render.current!(text), [text]);
  return (
    <>
      <FinishedBlocks done={parts.done} />
      <div className="md-chunk" dangerouslySetInnerHTML={{ __html: asBlock(parts.tail) + (streaming ? CURSOR : "") }} />
    </>
  );
}

/** A reply that was complete when its row appeared (a replayed one): one element, one parse. */
function WholeText({ text }: { text: string }) {
  const html = useMemo(() => renderMarkdown(text), [text]);
  return <div className="md-chunk" dangerouslySetInnerHTML={{ __html: html }} />;
}

function AssistantRow({ item, engine }: { item: AssistantItem; engine: string }) {
  // Whether the row keeps per-block elements is settled when it appears: switching a finished
  // stream to one element would parse its whole text again at once.
  const streamed = useRef(item.streaming).current;
  const text = assistantText(item);
  return (
    <div className={item.error ? "tl-row tl-assistant tl-error" : "tl-row tl-assistant"} data-kind="assistant">
      <div className="tl-sender">
        {"Kelo "}
        <span className="tl-badge tl-engine">{engine}</span>
      </div>
      <div className="tl-md md">
        {streamed ? <StreamedText text={text} streaming={item.streaming} /> : <WholeText text={text} />}
      </div>
    </div>
  );
}

function ToolRow({ item }: { item: ToolItem }) {
  const [open, setOpen] = useState(false);
  const name = toolDisplayName(item.tool);
  // The marks are pictures: each is named for screen readers.
  const mark = item.running ? (
    <span role="img" aria-label={t("En curso")}>
      <Spinner />
    </span>
  ) : item.ok === false ? (
    <span className="tl-tool-mark tl-tool-fail" data-mark="fail" role="img" aria-label={t("Falló")}>
      <CrossIcon size={14} />
    </span>
  ) : (
    <span className="tl-tool-mark tl-tool-ok" data-mark="ok" role="img" aria-label={t("Hecho")}>
      <CheckIcon size={14} />
    </span>
  );
  return (
    <div className="tl-row tl-tool" data-kind="tool" data-running={item.running ? "" : undefined}>
      <div className="tl-tool-line">
        {mark}
        <span className={name.mono ? "tl-tool-name mono" : "tl-tool-name"}>{name.text}</span>
        {item.summary !== undefined && (
          <button
            type="button"
            className="tl-chevron"
            title={open ? t("Ocultar resultado") : t("Ver resultado")}
            aria-label={open ? t("Ocultar resultado") : t("Ver resultado")}
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            <ChevronIcon size={14} open={open} />
          </button>
        )}
      </div>
      {open && item.summary !== undefined && (
        <pre className={item.ok ? "tl-tool-summary mono tl-ok" : "tl-tool-summary mono"}>{item.summary}</pre>
      )}
    </div>
  );
}

export function decisionText(decision: ApprovalDecision): string {
  if (decision === "deny") return t("✕ Rechazada");
  if (decision === "allow_always") return t("✓ Aprobada (siempre en esta tarea)");
  return t("✓ Aprobada");
}

function ApprovalRow({ item, busy, onDecide }: { item: ApprovalItem; busy: boolean; onDecide: DecideFn }) {
  const [expanded, setExpanded] = useState(item.decision === undefined);
  const decided = item.decision !== undefined;
  // The user's decision removes the button they pressed: the keyboard goes on from the outcome.
  const decidedHere = useRef(false);
  const outcome = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (decided) setExpanded(false);
  }, [decided]);
  useEffect(() => {
    if (decided && !expanded && decidedHere.current) {
      decidedHere.current = false;
      outcome.current?.focus();
    }
  }, [decided, expanded]);
  const decide = (decision: ApprovalDecision) => {
    decidedHere.current = true;
    onDecide(item.approvalId, decision);
  };

  if (decided && !expanded) {
    return (
      <button
        type="button"
        ref={outcome}
        className="tl-row tl-approval tl-approval-collapsed"
        data-kind="approval"
        title={t("Ver detalle")}
        aria-expanded={false}
        onClick={() => setExpanded(true)}
      >
        <span className={item.decision === "deny" ? "tl-outcome tl-outcome-deny" : "tl-outcome"}>{decisionText(item.decision!)}</span>
        <span className="tl-approval-risk-inline mono">{item.risk}</span>
        <ChevronIcon size={14} />
      </button>
    );
  }
  return (
    <div className="tl-row tl-approval" data-kind="approval" role="group" aria-label={t("Kelo quiere ejecutar una acción")}>
      <div className="tl-approval-head">
        <WarningIcon size={16} />
        <span>{t("Kelo quiere ejecutar una acción")}</span>
        {decided && (
          <button
            type="button"
            className="tl-chevron"
            title={t("Ocultar detalle")}
            aria-label={t("Ocultar detalle")}
            aria-expanded
            onClick={() => setExpanded(false)}
          >
            <ChevronIcon size={14} open />
          </button>
        )}
      </div>
      <pre className="tl-approval-risk mono">{item.risk}</pre>
      {decided ? (
        <div className={item.decision === "deny" ? "tl-outcome tl-outcome-deny" : "tl-outcome"}>{decisionText(item.decision!)}</div>
      ) : (
        <div className="tl-approval-actions">
          <button
            type="button"
            className="btn btn-accent"
            data-decision="allow"
            aria-keyshortcuts={APPROVAL_SHORTCUT}
            disabled={busy}
            onClick={() => decide("allow")}
          >
            {t("Aprobar")}
          </button>
          <button type="button" className="btn" disabled={busy} onClick={() => decide("deny")}>
            {t("Rechazar")}
          </button>
          <button type="button" className="btn btn-ghost" disabled={busy} onClick={() => decide("allow_always")}>
            {t("Siempre en esta tarea")}
          </button>
        </div>
      )}
    </div>
  );
}

interface RowProps {
  item: TimelineItem;
  engine: string;
  busy: boolean;
  onDecide: DecideFn;
}

function NoticeRow({ notice }: { notice: NoticeCode }) {
  return (
    <div className="tl-row tl-notice" data-kind="notice">
      {noticeText(notice)}
    </div>
  );
}

export const TimelineRow = memo(function TimelineRow({ item, engine, busy, onDecide }: RowProps) {
  switch (item.kind) {
    case "user":
      return <UserRow item={item} />;
    case "assistant":
      return <AssistantRow item={item} engine={engine} />;
    case "tool":
      return <ToolRow item={item} />;
    case "approval":
      return <ApprovalRow item={item} busy={busy} onDecide={onDecide} />;
    case "notice":
      return <NoticeRow notice={item.notice} />;
  }
});

const SUGGESTIONS = [
  "Corre los tests del proyecto y cuéntame cómo salieron",
  "Organiza mi carpeta de descargas",
  "Abre el proyecto y explícame qué hace",
] as const;

function suggestion(s: (typeof SUGGESTIONS)[number]): string {
  switch (s) {
    case "Corre los tests del proyecto y cuéntame cómo salieron":
      return t("Corre los tests del proyecto y cuéntame cómo salieron");
    case "Organiza mi carpeta de descargas":
      return t("Organiza mi carpeta de descargas");
    case "Abre el proyecto y explícame qué hace":
      return t("Abre el proyecto y explícame qué hace");
  }
}

/** A history that could not be loaded: the kernel's words, and a way to ask again. */
export function HistoryError({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="tl-row tl-history-error" role="alert" data-testid="history-error">
      <div className="tl-history-error-text">{message}</div>
      <button type="button" className="btn btn-small" onClick={onRetry}>
        {t("Reintentar")}
      </button>
    </div>
  );
}

export function EmptyTimeline({ onSuggest }: { onSuggest: (text: string) => void }) {
  return (
    <div className="tl-empty">
      <img className="tl-empty-logo" src="./favicon.svg" alt="" draggable={false} />
      <h2>{t("¿Qué hacemos hoy?")}</h2>
      <p>{t("Pídelo en tus palabras — el motor queda fijo en esta sesión.")}</p>
      <div className="tl-suggestions">
        {SUGGESTIONS.map((s) => {
          const text = suggestion(s);
          return (
            <button type="button" className="tl-suggestion" key={s} onClick={() => onSuggest(text)}>
              {text}
            </button>
          );
        })}
      </div>
    </div>
  );
}

interface TimelineListProps {
  items: readonly TimelineItem[];
  pinned: NoticeCode | null;
  engine: string;
  deciding: ReadonlySet<string>;
  onDecide: DecideFn;
  /** The scrolling element around the list: earlier rows are added as it nears its top. */
  scroller: RefObject<HTMLElement>;
}

/** Rows rendered at first, and added each time the reader scrolls up to the oldest one shown. */
export const TIMELINE_WINDOW = 24;

/**
 * Re-renders once per applied batch; the rows that did not change skip their render. A long
 * thread shows only its latest rows at first (every rendered row costs memory and layout, and an
 * opened chat is read from the end); earlier ones come in as the reader scrolls up.
 */
export const TimelineList = memo(function TimelineList({ items, pinned, engine, deciding, onDecide, scroller }: TimelineListProps) {
  const firstId = items.length > 0 ? items[0].id : null;
  const [win, setWin] = useState(() => ({ firstId, start: Math.max(0, items.length - TIMELINE_WINDOW) }));
  // Another timeline (a session opened, a replay) starts again from its end.
  let start = win.start;
  if (win.firstId !== firstId) {
    start = Math.max(0, items.length - TIMELINE_WINDOW);
    setWin({ firstId, start });
  }
  start = Math.min(start, items.length);

  const sentinel = useRef<HTMLDivElement>(null);
  const fromBottom = useRef<number | null>(null);
  useEffect(() => {
    const el = sentinel.current;
    const root = scroller.current;
    if (!el || !root || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        fromBottom.current = root.scrollHeight - root.scrollTop;
        setWin((w) => ({ ...w, start: Math.max(0, w.start - TIMELINE_WINDOW) }));
      },
      { root, rootMargin: "600px 0px 0px 0px" },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [scroller, start]);

  // Rows added above must not move what the reader is looking at.
  useLayoutEffect(() => {
    const root = scroller.current;
    if (root && fromBottom.current !== null) root.scrollTop = root.scrollHeight - fromBottom.current;
    fromBottom.current = null;
  }, [start, scroller]);

  const shown = start === 0 ? items : items.slice(start);
  return (
    <>
      {start > 0 && <div className="tl-more" ref={sentinel} aria-hidden="true" />}
      {shown.map((item) => (
        <TimelineRow
          key={item.id}
          item={item}
          engine={engine}
          busy={item.kind === "approval" && deciding.has(item.approvalId)}
          onDecide={onDecide}
        />
      ))}
      {pinned !== null && <NoticeRow notice={pinned} />}
    </>
  );
});

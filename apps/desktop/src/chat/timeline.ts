// The chat's timeline as a pure function of the events it has seen. The kernel's event history is
// the only record of a conversation: opening a chat replays it from the start, and live events
// then take exactly the same path, so a replayed timeline and a watched one are the same.
//
// Events come straight off the stream without validation, so every field is read defensively:
// a null payload or a number where text belongs gives an item (or nothing), never an exception.
//
// Streamed text is not put into the timeline event by event: `message.delta` only grows a buffer,
// and `flush` (once per animation frame, or before any other event) moves it in at once. Items are
// immutable and only the ones that change are replaced, so a row can be memoised on its item.
import { t } from "../i18n";
import type { ApprovalDecision } from "../kernel/records";
import { fields, numberOf, optionalText, textOf } from "../kernel/payload";

export interface UserItem {
  kind: "user";
  id: string;
  text: string;
  attachments?: readonly string[];
  pending?: boolean;
  queued?: boolean;
  steered?: boolean;
  failed?: boolean;
  turnId?: string;
}

export interface AssistantItem {
  kind: "assistant";
  id: string;
  text: string;
  streaming: boolean;
  error?: boolean;
}

export interface ToolItem {
  kind: "tool";
  id: string;
  tool: string;
  running: boolean;
  ok?: boolean;
  summary?: string;
  callId?: string;
}

export interface ApprovalItem {
  kind: "approval";
  id: string;
  approvalId: string;
  risk: string;
  input: unknown;
  tool: string;
  decision?: ApprovalDecision;
}

export interface NoticeItem {
  kind: "notice";
  id: string;
  text: string;
}

export type TimelineItem = UserItem | AssistantItem | ToolItem | ApprovalItem | NoticeItem;

export interface Counters {
  tokensIn: number;
  tokensOut: number;
  costUsd: number;
}

export interface Timeline {
  items: readonly TimelineItem[];
  /** Streamed text not yet in the items. */
  buffer: string;
  running: boolean;
  counters: Counters;
  /**
   * A notice that stays after everything the stream still delivers (a replay has no end marker),
   * and joins the items for good when the chat itself adds something.
   */
  pinned: string | null;
  /** Items before this index are neither streaming nor running; end-of-turn work starts here. */
  settled: number;
  /** User items still pending or queued: confirmations need to look for one only when some exist. */
  waiting: number;
}

let idCounter = 0;
/** Display keys, shared by every timeline of the page. */
export function nextItemId(): string {
  return "i" + ++idCounter;
}

export const ZERO_COUNTERS: Counters = { tokensIn: 0, tokensOut: 0, costUsd: 0 };

export function emptyTimeline(): Timeline {
  return { items: [], buffer: "", running: false, counters: ZERO_COUNTERS, pinned: null, settled: 0, waiting: 0 };
}

// ---- reading payloads ----

function attachmentNames(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  const names: string[] = [];
  for (const a of v) {
    const name = textOf(fields(a).name);
    if (name !== "") names.push(name);
  }
  return names;
}

// ---- the draft: one copy of the items per batch of events ----

interface Draft {
  items: TimelineItem[];
  buffer: string;
  running: boolean;
  counters: Counters;
  pinned: string | null;
  settled: number;
  waiting: number;
  turnsEnded: number;
  limitFailures: number;
}

function draftOf(s: Timeline): Draft {
  return { ...s, items: s.items.slice(), turnsEnded: 0, limitFailures: 0 };
}

function done(d: Draft): Timeline {
  return {
    items: d.items,
    buffer: d.buffer,
    running: d.running,
    counters: d.counters,
    pinned: d.pinned,
    settled: d.settled,
    waiting: d.waiting,
  };
}

function findLast<T extends TimelineItem>(items: TimelineItem[], test: (item: TimelineItem) => item is T): number {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

/** The append rule: streamed text extends a streaming assistant bubble that is last, or opens one. */
function appendText(d: Draft, text: string): void {
  if (text === "") return;
  const last = d.items[d.items.length - 1];
  if (last && last.kind === "assistant" && last.streaming) {
    d.items[d.items.length - 1] = { ...last, text: last.text + text };
  } else {
    d.items.push({ kind: "assistant", id: nextItemId(), text, streaming: true });
  }
}

function flushDraft(d: Draft): void {
  if (d.buffer === "") return;
  const text = d.buffer;
  d.buffer = "";
  appendText(d, text);
}

/** Among running tool items: the same call id, else the same tool name, else the last one. */
function toolToClose(items: TimelineItem[], callId: string | undefined, tool: string | undefined): number {
  let byName = -1;
  let any = -1;
  for (let i = items.length - 1; i >= 0; i--) {
    const it = items[i];
    if (it.kind !== "tool" || !it.running) continue;
    if (callId !== undefined && it.callId === callId) return i;
    if (byName < 0 && tool !== undefined && it.tool === tool) byName = i;
    if (any < 0) any = i;
  }
  return byName >= 0 ? byName : any;
}

function endTurn(d: Draft, completed: boolean): void {
  d.running = false;
  for (let i = d.settled; i < d.items.length; i++) {
    const it = d.items[i];
    if (it.kind === "assistant" && it.streaming) d.items[i] = { ...it, streaming: false };
    else if (it.kind === "tool" && it.running) d.items[i] = completed ? { ...it, running: false } : { ...it, running: false, ok: false };
  }
  d.settled = d.items.length;
  d.turnsEnded++;
}

const LIMIT = /limit/i;

function applyOne(d: Draft, event: unknown): void {
  const ev = fields(event);
  const type = ev.type;
  const p = fields(ev.payload);
  if (type === "message.delta") {
    d.buffer += textOf(p.text);
    return;
  }
  flushDraft(d);
  const items = d.items;
  const turnId = optionalText(ev.turnId);
  switch (type) {
    case "turn.started": {
      const input = fields(p.input);
      const text = textOf(input.text);
      const i = d.waiting === 0 ? -1 : findLast(items, (it): it is UserItem => it.kind === "user" && !!(it.pending || it.queued) && it.text === text);
      if (i >= 0) {
        const { pending: _p, queued: _q, ...rest } = items[i] as UserItem;
        items[i] = rest;
        d.waiting--;
      } else {
        const names = attachmentNames(input.attachments);
        items.push(names.length > 0 ? { kind: "user", id: nextItemId(), text, attachments: names } : { kind: "user", id: nextItemId(), text });
      }
      d.running = true;
      break;
    }
    case "turn.queued": {
      const text = textOf(fields(p.input).text);
      const i = d.waiting === 0 ? -1 : findLast(items, (it): it is UserItem => it.kind === "user" && !!it.pending && it.text === text);
      if (i >= 0) {
        const { pending: _p, ...rest } = items[i] as UserItem;
        items[i] = turnId === undefined ? { ...rest, queued: true } : { ...rest, queued: true, turnId };
      } else {
        const item: UserItem = { kind: "user", id: nextItemId(), text, queued: true };
        if (turnId !== undefined) item.turnId = turnId;
        items.push(item);
        d.waiting++;
      }
      break;
    }
    case "turn.steered": {
      const text = textOf(p.text);
      const i = d.waiting === 0 ? -1 : findLast(items, (it): it is UserItem => it.kind === "user" && !!it.pending && it.text === text);
      if (i >= 0) {
        const { pending: _p, ...rest } = items[i] as UserItem;
        items[i] = { ...rest, steered: true };
        d.waiting--;
      } else {
        items.push({ kind: "user", id: nextItemId(), text, steered: true });
      }
      break;
    }
    case "message.completed": {
      const i = findLast(items, (it): it is AssistantItem => it.kind === "assistant" && it.streaming);
      if (i >= 0) {
        const it = items[i] as AssistantItem;
        items[i] = { ...it, text: it.text === "" ? textOf(p.text) : it.text, streaming: false };
      }
      break;
    }
    case "tool.started": {
      const item: ToolItem = { kind: "tool", id: nextItemId(), tool: textOf(p.tool), running: true };
      const callId = optionalText(p.callId);
      if (callId !== undefined) item.callId = callId;
      items.push(item);
      break;
    }
    case "tool.completed": {
      const i = toolToClose(items, optionalText(p.callId), optionalText(p.tool));
      if (i >= 0) {
        const it = items[i] as ToolItem;
        const closed: ToolItem = { ...it, running: false, ok: p.ok === true };
        const summary = optionalText(p.summary);
        if (summary !== undefined) closed.summary = summary;
        items[i] = closed;
      }
      break;
    }
    case "approval.asked":
      items.push({
        kind: "approval",
        id: nextItemId(),
        approvalId: textOf(p.approvalId),
        risk: textOf(p.risk),
        input: p.input,
        tool: textOf(p.tool),
      });
      break;
    case "approval.resolved": {
      const approvalId = textOf(p.approvalId);
      const decision = p.decision;
      if (decision !== "allow" && decision !== "deny" && decision !== "allow_always") break;
      const i = items.findIndex((it) => it.kind === "approval" && it.approvalId === approvalId);
      if (i >= 0) items[i] = { ...(items[i] as ApprovalItem), decision };
      break;
    }
    case "turn.completed": {
      const tokens = p.tokens;
      const cost = numberOf(p.costUsd);
      if ((tokens !== null && typeof tokens === "object") || cost !== 0) {
        const tk = fields(tokens);
        d.counters = {
          tokensIn: d.counters.tokensIn + numberOf(tk.in),
          tokensOut: d.counters.tokensOut + numberOf(tk.out),
          costUsd: d.counters.costUsd + cost,
        };
      }
      endTurn(d, true);
      break;
    }
    case "turn.failed":
    case "turn.interrupted": {
      if (turnId !== undefined && d.waiting > 0) {
        const i = findLast(items, (it): it is UserItem => it.kind === "user" && !!it.queued && it.turnId === turnId);
        if (i >= 0) {
          const { queued: _q, ...rest } = items[i] as UserItem;
          items[i] = { ...rest, failed: true };
          d.waiting--;
        }
      }
      if (type === "turn.failed") {
        const error = textOf(p.error);
        items.push({ kind: "assistant", id: nextItemId(), text: t("Algo falló: {error}", { error }), streaming: false, error: true });
        if (LIMIT.test(error)) d.limitFailures++;
      }
      endTurn(d, false);
      break;
    }
    default:
      break;
  }
}

export interface Applied {
  timeline: Timeline;
  /** How many turn.completed, turn.failed and turn.interrupted events were applied. */
  turnsEnded: number;
  /** How many failures named a limit (the account ran out). */
  limitFailures: number;
}

/**
 * Applies events in order. Streamed text stays in the buffer at the end: `flush` moves it in,
 * which the chat does once per animation frame.
 */
export function applyEvents(state: Timeline, events: readonly unknown[]): Applied {
  if (events.length === 0) return { timeline: state, turnsEnded: 0, limitFailures: 0 };
  const d = draftOf(state);
  for (const ev of events) applyOne(d, ev);
  return { timeline: done(d), turnsEnded: d.turnsEnded, limitFailures: d.limitFailures };
}

export function applyEvent(state: Timeline, event: unknown): Timeline {
  return applyEvents(state, [event]).timeline;
}

/** Moves the streamed-text buffer into the timeline. */
export function flush(state: Timeline): Timeline {
  if (state.buffer === "") return state;
  const d = draftOf(state);
  flushDraft(d);
  return done(d);
}

// ---- what the chat adds itself ----

function local(state: Timeline, item: TimelineItem): Timeline {
  const d = draftOf(state);
  flushDraft(d);
  if (d.pinned !== null) {
    d.items.push({ kind: "notice", id: nextItemId(), text: d.pinned });
    d.pinned = null;
  }
  d.items.push(item);
  return done(d);
}

/** The user's message, shown at once and confirmed later by the kernel's events. */
export function addUserMessage(state: Timeline, text: string, attachments: readonly string[] = []): Timeline {
  const item: UserItem = { kind: "user", id: nextItemId(), text, pending: true };
  if (attachments.length > 0) item.attachments = attachments;
  const next = local(state, item);
  return { ...next, waiting: next.waiting + 1 };
}

export function addError(state: Timeline, message: string): Timeline {
  return local(state, { kind: "assistant", id: nextItemId(), text: message, streaming: false, error: true });
}

export function addNotice(state: Timeline, text: string): Timeline {
  return local(state, { kind: "notice", id: nextItemId(), text });
}

/** A notice kept after whatever the stream still delivers; once only. */
export function pinNotice(state: Timeline, text: string): Timeline {
  if (state.pinned !== null) return state;
  const last = state.items[state.items.length - 1];
  if (last && last.kind === "notice") return state;
  return { ...state, pinned: text };
}

export function setRunning(state: Timeline, running: boolean): Timeline {
  return state.running === running ? state : { ...state, running };
}

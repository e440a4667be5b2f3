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
//
// Everything here is a function of its input alone: an item made by an event is keyed by that
// event's sequence number, one the chat adds itself by a count the timeline keeps, and texts are
// stored as data (codes, the kernel's words) for the view to put into the user's language. The
// same events give the same timeline, keys included, however often they are replayed.
import type { ApprovalDecision } from "../kernel/records";
import { fields, numberOf, optionalText, seqOf, textOf } from "../kernel/payload";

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

/**
 * Why an assistant item is an error: the turn failed (`text` is the kernel's reason), or a request
 * of the chat's own failed (`text` is its message, shown as it is).
 */
export type AssistantError = "turn_failed" | "request_failed";

export interface AssistantItem {
  kind: "assistant";
  id: string;
  text: string;
  streaming: boolean;
  error?: AssistantError;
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

/** Notices the chat adds: a session whose engine restarted, a new engine thread. */
export type NoticeCode = "engine_restarted" | "new_thread";

export interface NoticeItem {
  kind: "notice";
  id: string;
  notice: NoticeCode;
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
  pinned: NoticeCode | null;
  /** Items before this index are neither streaming nor running; end-of-turn work starts here. */
  settled: number;
  /** User items still pending or queued: confirmations need to look for one only when some exist. */
  waiting: number;
  /** The highest event sequence number applied: an event at or below it keys its item locally. */
  lastSeq: number;
  /** How many keys the timeline has made for items of no event of its own. */
  localKeys: number;
  /** The key of the bubble the buffered text will open, from the event that started the buffer. */
  bufferId: string | null;
}

export const ZERO_COUNTERS: Counters = { tokensIn: 0, tokensOut: 0, costUsd: 0 };

export function emptyTimeline(): Timeline {
  return {
    items: [],
    buffer: "",
    running: false,
    counters: ZERO_COUNTERS,
    pinned: null,
    settled: 0,
    waiting: 0,
    lastSeq: 0,
    localKeys: 0,
    bufferId: null,
  };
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
  pinned: NoticeCode | null;
  settled: number;
  waiting: number;
  lastSeq: number;
  localKeys: number;
  bufferId: string | null;
  /** The number of the event being applied, while its item's key is still to be taken. */
  eventSeq: number | null;
  turnsEnded: number;
  limitFailures: number;
}

function draftOf(s: Timeline): Draft {
  return { ...s, items: s.items.slice(), eventSeq: null, turnsEnded: 0, limitFailures: 0 };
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
    lastSeq: d.lastSeq,
    localKeys: d.localKeys,
    bufferId: d.bufferId,
  };
}

/**
 * A key for a new item: the current event's, the first time it is asked for; otherwise the next
 * local one. Events without a number, or with one already seen, key their items locally, so two
 * items never share a key.
 */
function newKey(d: Draft): string {
  const seq = d.eventSeq;
  if (seq !== null) {
    d.eventSeq = null;
    return "e" + seq;
  }
  return "l" + ++d.localKeys;
}

function findLast<T extends TimelineItem>(items: TimelineItem[], test: (item: TimelineItem) => item is T): number {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

/** The append rule: streamed text extends a streaming assistant bubble that is last, or opens one. */
function appendText(d: Draft, text: string, id: string): void {
  if (text === "") return;
  const last = d.items[d.items.length - 1];
  if (last && last.kind === "assistant" && last.streaming) {
    d.items[d.items.length - 1] = { ...last, text: last.text + text };
  } else {
    d.items.push({ kind: "assistant", id, text, streaming: true });
  }
}

function flushDraft(d: Draft): void {
  if (d.buffer === "") return;
  const text = d.buffer;
  const id = d.bufferId ?? "l" + ++d.localKeys;
  d.buffer = "";
  d.bufferId = null;
  appendText(d, text, id);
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

/**
 * The user item a turn's event confirms: the one that starting the turn paired with its id; when
 * none did (its answer may come after the event), the last one with the same text and no id yet.
 */
function waitingFor(items: TimelineItem[], turnId: string | undefined, text: string, waits: (it: UserItem) => boolean): number {
  if (turnId !== undefined) {
    const i = findLast(items, (it): it is UserItem => it.kind === "user" && it.turnId === turnId && waits(it));
    if (i >= 0) return i;
  }
  return findLast(items, (it): it is UserItem => it.kind === "user" && it.turnId === undefined && it.text === text && waits(it));
}

function applyOne(d: Draft, event: unknown): void {
  const ev = fields(event);
  const type = ev.type;
  const p = fields(ev.payload);
  const seq = seqOf(ev);
  if (seq !== undefined && seq > d.lastSeq) {
    d.lastSeq = seq;
    d.eventSeq = seq;
  } else {
    d.eventSeq = null;
  }
  if (type === "message.delta") {
    const text = textOf(p.text);
    if (text !== "" && d.buffer === "") d.bufferId = newKey(d);
    d.buffer += text;
    return;
  }
  flushDraft(d);
  const items = d.items;
  const turnId = optionalText(ev.turnId);
  switch (type) {
    case "turn.started": {
      const input = fields(p.input);
      const text = textOf(input.text);
      const i = d.waiting === 0 ? -1 : waitingFor(items, turnId, text, (it) => !!(it.pending || it.queued));
      if (i >= 0) {
        const { pending: _p, queued: _q, ...rest } = items[i] as UserItem;
        items[i] = turnId === undefined ? rest : { ...rest, turnId };
        d.waiting--;
      } else {
        const names = attachmentNames(input.attachments);
        items.push(names.length > 0 ? { kind: "user", id: newKey(d), text, attachments: names } : { kind: "user", id: newKey(d), text });
      }
      d.running = true;
      break;
    }
    case "turn.queued": {
      const text = textOf(fields(p.input).text);
      const i = d.waiting === 0 ? -1 : waitingFor(items, turnId, text, (it) => !!it.pending);
      if (i >= 0) {
        const { pending: _p, ...rest } = items[i] as UserItem;
        items[i] = turnId === undefined ? { ...rest, queued: true } : { ...rest, queued: true, turnId };
      } else {
        const item: UserItem = { kind: "user", id: newKey(d), text, queued: true };
        if (turnId !== undefined) item.turnId = turnId;
        items.push(item);
        d.waiting++;
      }
      break;
    }
    case "turn.steered": {
      // Steering answers no turn id; a bubble paired with a turn of its own waits for that turn.
      const text = textOf(p.text);
      const i = d.waiting === 0 ? -1 : waitingFor(items, undefined, text, (it) => !!it.pending);
      if (i >= 0) {
        const { pending: _p, ...rest } = items[i] as UserItem;
        items[i] = { ...rest, steered: true };
        d.waiting--;
      } else {
        items.push({ kind: "user", id: newKey(d), text, steered: true });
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
      const item: ToolItem = { kind: "tool", id: newKey(d), tool: textOf(p.tool), running: true };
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
        id: newKey(d),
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
        items.push({ kind: "assistant", id: newKey(d), text: error, streaming: false, error: "turn_failed" });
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

type LocalItem = DistributiveOmit<TimelineItem, "id">;
type DistributiveOmit<T, K extends keyof T> = T extends unknown ? Omit<T, K> : never;

function local(state: Timeline, item: LocalItem): Timeline {
  const d = draftOf(state);
  flushDraft(d);
  if (d.pinned !== null) {
    d.items.push({ kind: "notice", id: newKey(d), notice: d.pinned });
    d.pinned = null;
  }
  d.items.push({ ...item, id: newKey(d) } as TimelineItem);
  return done(d);
}

/**
 * The user's message, shown at once and confirmed later by the kernel's events. It is the last
 * item of the timeline returned.
 */
export function addUserMessage(state: Timeline, text: string, attachments: readonly string[] = []): Timeline {
  const item: LocalItem = { kind: "user", text, pending: true };
  if (attachments.length > 0) item.attachments = attachments;
  const next = local(state, item);
  return { ...next, waiting: next.waiting + 1 };
}

/**
 * Pairs the user item `itemId` with the turn that sending it started, so the turn's events find it
 * by id whatever its text. When those events came first and confirmed another item with the same
 * text, the two trade their marks: each ends as its own turn's events left it.
 */
export function pairTurn(state: Timeline, itemId: string, turnId: string): Timeline {
  const items = state.items;
  const i = items.findIndex((it) => it.id === itemId);
  const mine = items[i];
  if (!mine || mine.kind !== "user" || mine.turnId === turnId) return state;
  const next = items.slice();
  const j = findLast(next, (it): it is UserItem => it.kind === "user" && it.turnId === turnId);
  if (j < 0) {
    next[i] = { ...mine, turnId };
    return { ...state, items: next };
  }
  const other = next[j] as UserItem;
  // An item of another text holding the turn was added by its events, not paired: the kernel's
  // own record of the turn stays as it is.
  if (other.text !== mine.text) return state;
  next[i] = withMarksOf(mine, other);
  next[j] = withMarksOf(other, mine);
  return { ...state, items: next };
}

/** `item` with the marks (and turn) of `from`; its key, text and attachments stay its own. */
function withMarksOf(item: UserItem, from: UserItem): UserItem {
  const { kind: _kind, id: _id, text: _text, attachments: _a, ...marks } = from;
  const out: UserItem = { kind: "user", id: item.id, text: item.text, ...marks };
  if (item.attachments) out.attachments = item.attachments;
  return out;
}

/** A request of the chat's own failed: its message, as it is. */
export function addError(state: Timeline, message: string): Timeline {
  return local(state, { kind: "assistant", text: message, streaming: false, error: "request_failed" });
}

export function addNotice(state: Timeline, notice: NoticeCode): Timeline {
  return local(state, { kind: "notice", notice });
}

/** A notice kept after whatever the stream still delivers; once only. */
export function pinNotice(state: Timeline, notice: NoticeCode): Timeline {
  if (state.pinned !== null) return state;
  const last = state.items[state.items.length - 1];
  if (last && last.kind === "notice") return state;
  return { ...state, pinned: notice };
}

export function setRunning(state: Timeline, running: boolean): Timeline {
  return state.running === running ? state : { ...state, running };
}

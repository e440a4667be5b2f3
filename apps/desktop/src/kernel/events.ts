// The kernel client's event subscriptions: one event-stream connection per client, shared by every
// subscriber (workspace, chat, terminal panel). The web view allows only a handful of connections
// per host, and each event stream holds one for good: with the main window's three streams and a
// couple of pop-out chats, requests such as starting a turn queued behind them and never left.
// Here a page (one client) holds one live stream of all events, and each subscription filters it.
//
// A subscription with `since` gets its history from the session's export instead of a replaying
// stream of its own. Live events that arrive while the history is on its way wait, and anything
// both carry is delivered once (events are numbered), so nothing is lost or repeated. A history
// the kernel cannot give (after the retries an unreachable kernel gets) ends a subscription that
// asked to hear of it; any other goes on from the live events alone.
import { seqOf } from "./payload";
import { EVENT_TYPES, type KernelEvent, type SessionExport } from "./records";

/** The part of the platform's EventSource the stream uses. */
export interface EventSourceLike {
  addEventListener(type: string, listener: (ev: MessageEvent) => void): void;
  close(): void;
}
export type EventSourceFactory = new (url: string) => EventSourceLike;

export interface EventFilter {
  session?: string;
  /** Only these types; an empty list delivers nothing. */
  types?: readonly string[];
  /** Replay the session's history from this sequence number on. */
  since?: number;
}

export type EventHandler = (event: KernelEvent) => void;

/** What the stream needs of the kernel client: where to connect, and the history of a session. */
export interface EventStreamSource {
  readonly base: string;
  authToken(): string;
  exportSession(id: string): Promise<SessionExport>;
}

export interface SubscribeOptions {
  /** The history could not be loaded: the subscription is over, and delivered nothing. */
  onHistoryError?(error: unknown): void;
}

interface Subscription {
  filter: EventFilter;
  handler: EventHandler;
  onHistoryError?: (error: unknown) => void;
  /** Highest seq delivered; events at or below it are repeats. */
  last: number;
  /** Live events held back while the history loads; null once it was delivered. */
  held: KernelEvent[] | null;
  closed: boolean;
}

export interface EventStreamOptions {
  EventSource?: EventSourceFactory;
  /** Waits before asking again for a history the kernel could not give. */
  sleep?: (ms: number) => Promise<void>;
}

const EXPORT_ATTEMPTS = 5;
const REOPEN_MS = 2000;

function matches(filter: EventFilter, e: KernelEvent): boolean {
  if (filter.session && e.sessionId !== filter.session) return false;
  if (filter.types && !filter.types.includes(e.type)) return false;
  return true;
}

export class EventStream {
  private source: EventSourceLike | null = null;
  private open = false;
  private waiting: (() => void)[] = [];
  private readonly subs = new Set<Subscription>();
  private lastSeq = -1;
  private reopenTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly ES: EventSourceFactory;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(
    private readonly client: EventStreamSource,
    options: EventStreamOptions = {},
  ) {
    this.ES = options.EventSource ?? (globalThis.EventSource as unknown as EventSourceFactory);
    this.sleep = options.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
  }

  /** Subscribes `handler` to the events `filter` lets through; returns the function that ends it. */
  events = (filter: EventFilter, handler: EventHandler, options: SubscribeOptions = {}): (() => void) => {
    const sub: Subscription = { filter: { ...filter }, handler, last: -1, held: null, closed: false };
    if (options.onHistoryError) sub.onHistoryError = options.onHistoryError;
    this.subs.add(sub);
    this.connect();
    if (filter.since !== undefined) {
      sub.held = [];
      this.whenOpen(() => void this.replay(sub));
    }
    return () => this.end(sub);
  };

  private end(sub: Subscription): void {
    if (sub.closed) return;
    sub.closed = true;
    this.subs.delete(sub);
    if (this.subs.size === 0) this.disconnect();
  }

  /** How many connections this page holds: one at most. */
  get connections(): number {
    return this.source ? 1 : 0;
  }

  private connect(): void {
    if (this.source) return;
    clearTimeout(this.reopenTimer);
    const query = new URLSearchParams();
    query.set("token", this.client.authToken());
    // After a connection that failed for good, carry on from the last event seen.
    if (this.lastSeq >= 0) query.set("since", String(this.lastSeq + 1));
    let source: EventSourceLike;
    try {
      source = new this.ES(`${this.client.base}/events?${query.toString()}`);
    } catch {
      this.scheduleReopen();
      return;
    }
    this.source = source;
    const onEvent = (ev: MessageEvent) => {
      if (this.source !== source) return;
      let envelope: KernelEvent;
      try {
        envelope = JSON.parse(String(ev.data)) as KernelEvent;
      } catch {
        return; // a garbled event is dropped; the stream carries on
      }
      this.dispatch(envelope);
    };
    for (const name of EVENT_TYPES) source.addEventListener(name, onEvent);
    source.addEventListener("open", () => {
      if (this.source !== source) return;
      this.open = true;
      const run = this.waiting;
      this.waiting = [];
      for (const f of run) f();
    });
    source.addEventListener("error", () => {
      if (this.source !== source) return;
      // The platform reconnects by itself after a drop; a refused stream stays closed.
      if ((source as { readyState?: number }).readyState === 2) {
        this.drop();
        this.scheduleReopen();
      }
    });
  }

  private drop(): void {
    this.source?.close();
    this.source = null;
    this.open = false;
  }

  private disconnect(): void {
    clearTimeout(this.reopenTimer);
    this.drop();
    this.waiting = [];
  }

  private scheduleReopen(): void {
    clearTimeout(this.reopenTimer);
    this.reopenTimer = setTimeout(() => {
      if (this.subs.size > 0) this.connect();
    }, REOPEN_MS);
  }

  private whenOpen(run: () => void): void {
    if (this.open) run();
    else this.waiting.push(run);
  }

  private dispatch(e: KernelEvent): void {
    const s = seqOf(e);
    if (s !== undefined && s > this.lastSeq) this.lastSeq = s;
    for (const sub of [...this.subs]) {
      if (sub.closed || !matches(sub.filter, e)) continue;
      if (sub.held) sub.held.push(e);
      else this.deliver(sub, e);
    }
  }

  private deliver(sub: Subscription, e: KernelEvent): void {
    const s = seqOf(e);
    if (s !== undefined) {
      if (s <= sub.last) return;
      sub.last = s;
    }
    sub.handler(e);
  }

  /** The session's events; throws the last failure when the kernel could not give them. */
  private async history(sessionId: string): Promise<unknown[]> {
    for (let attempt = 1; ; attempt++) {
      try {
        const answer = await this.client.exportSession(sessionId);
        const events = (answer as { events?: unknown } | null)?.events;
        return Array.isArray(events) ? events : [];
      } catch (e) {
        // An unreachable kernel may come back; an answer from the kernel stays what it is.
        const status = (e as { status?: unknown })?.status;
        if (status !== 0 || attempt >= EXPORT_ATTEMPTS) throw e;
        await this.sleep(1000 * attempt);
      }
    }
  }

  private async replay(sub: Subscription): Promise<void> {
    const { session, since = 0 } = sub.filter;
    let past: unknown[] = [];
    try {
      if (session) past = await this.history(session);
    } catch (e) {
      if (sub.closed) return;
      if (sub.onHistoryError) {
        this.end(sub);
        sub.onHistoryError(e);
        return;
      }
      // Nobody to tell: a session that does not exist has no history.
    }
    if (sub.closed) return;
    for (const e of past) {
      const s = seqOf(e);
      if (s !== undefined && s < since) continue;
      if (e && typeof e === "object" && matches(sub.filter, e as KernelEvent)) this.deliver(sub, e as KernelEvent);
      if (sub.closed) return;
    }
    const held = sub.held ?? [];
    sub.held = null;
    for (const e of held) {
      if (sub.closed) return;
      this.deliver(sub, e);
    }
  }
}

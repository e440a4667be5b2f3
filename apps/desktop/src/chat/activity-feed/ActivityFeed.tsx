// The chat's terminal panel: a live log of what the agents of one session are doing. It replays
// the session's retained history on every (re)subscription, so it can always start from empty.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { appendLines, FEED_TYPES, MAX_LINES, summarizeEvent } from "./summary";
import "./ActivityFeed.css";

/** The part of the kernel client the feed uses. */
export interface FeedEventSource {
  events(
    filter: { session?: string; types?: readonly string[]; since?: number },
    handler: (event: unknown) => void,
  ): () => void;
}

export interface ActivityFeedProps {
  client: FeedEventSource;
  /** Whether the panel is open; the subscription lives only while it is. */
  active: boolean;
  sessionId: string;
  showMoney: boolean;
}

// A replay delivers its whole history in one burst; gathering the lines per frame turns
// thousands of events into a handful of renders.
function nextFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame === "function") {
    const id = requestAnimationFrame(run);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 16);
  return () => clearTimeout(id);
}

export function ActivityFeed({ client, active, sessionId, showMoney }: ActivityFeedProps) {
  const [lines, setLines] = useState<readonly string[]>([]);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!active) return;
    setLines([]);
    let pending: string[] = [];
    let cancelFrame: (() => void) | undefined;
    const flush = () => {
      cancelFrame = undefined;
      const batch = pending;
      pending = [];
      setLines((prev) => appendLines(prev, batch));
    };
    let close: () => void = () => {};
    try {
      close = client.events({ session: sessionId, types: FEED_TYPES, since: 0 }, (event) => {
        const line = summarizeEvent(event, showMoney);
        if (line === "") return;
        pending.push(line);
        // Only the newest lines can survive; keep a long burst from piling up between frames.
        if (pending.length >= 2 * MAX_LINES) pending = pending.slice(-MAX_LINES);
        cancelFrame ??= nextFrame(flush);
      });
    } catch {
      // The feed is a background view: without a stream it just stays on its hint.
    }
    return () => {
      close();
      cancelFrame?.();
    };
  }, [client, active, sessionId, showMoney]);

  useLayoutEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  return (
    <div className="activity-feed" ref={box}>
      {lines.length === 0 ? (
        <div className="activity-feed-hint">
          <div>{t("Actividad en vivo de los asistentes.")}</div>
          <div>{t("Pide algo en el Chat y aquí verás cada paso.")}</div>
        </div>
      ) : (
        <pre className="activity-feed-log mono">{lines.join("\n")}</pre>
      )}
    </div>
  );
}

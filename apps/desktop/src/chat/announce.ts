// What the chat tells a screen reader, decided from the timeline: a reply once it is finished
// (never its deltas) and an approval that waits for an answer. What was already there when a chat
// was opened is history, not news: only replies finished while the user watched are read out.
import type { AssistantError, Timeline } from "./timeline";

export type Announcement = { kind: "reply"; text: string; error?: AssistantError } | { kind: "approval"; risk: string };

export class Announcer {
  private session: string | null | undefined = undefined;
  private live = false;
  private seen = new Set<string>();

  /** The announcements `timeline` brings since the last call; a new session starts afresh. */
  update(session: string | null, timeline: Pick<Timeline, "items" | "running">): Announcement[] {
    if (session !== this.session) {
      this.session = session;
      this.live = false;
      this.seen = new Set();
    }
    if (timeline.running) this.live = true;
    const out: Announcement[] = [];
    for (const item of timeline.items) {
      if (this.seen.has(item.id)) continue;
      if (item.kind === "approval") {
        this.seen.add(item.id);
        if (item.decision === undefined) out.push({ kind: "approval", risk: item.risk });
      } else if (item.kind === "assistant") {
        if (item.streaming) continue;
        this.seen.add(item.id);
        // A failed request of the chat's own is news even before any turn ran.
        if (this.live || item.error === "request_failed") out.push({ kind: "reply", text: item.text, error: item.error });
      } else {
        this.seen.add(item.id);
      }
    }
    return out;
  }
}

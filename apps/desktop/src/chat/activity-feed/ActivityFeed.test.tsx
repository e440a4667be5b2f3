// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { lang, setLang } from "../../i18n";
import { ActivityFeed, type FeedEventSource } from "./ActivityFeed";

type Filter = Parameters<FeedEventSource["events"]>[0];

/** A stand-in for the kernel's event stream: it keeps the session's history and replays it from 0. */
class FakeKernel implements FeedEventSource {
  history: { sessionId: string; type: string; payload: unknown }[] = [];
  subs: { filter: Filter; handler: (e: unknown) => void; open: boolean }[] = [];

  events(filter: Filter, handler: (e: unknown) => void): () => void {
    const sub = { filter, handler, open: true };
    this.subs.push(sub);
    // Like the real stream, a replay arrives after the subscription call returns.
    queueMicrotask(() => {
      for (const e of this.history) if (sub.open && this.matches(filter, e)) handler(e);
    });
    return () => {
      sub.open = false;
    };
  }

  emit(sessionId: string, type: string, payload: unknown): void {
    const e = { sessionId, type, payload };
    this.history.push(e);
    for (const s of this.subs) if (s.open && this.matches(s.filter, e)) s.handler(e);
  }

  open() {
    return this.subs.filter((s) => s.open);
  }

  private matches(f: Filter, e: { sessionId: string; type: string }): boolean {
    return (!f.session || f.session === e.sessionId) && (!f.types || f.types.includes(e.type));
  }
}

const frames = () => act(() => new Promise((r) => setTimeout(r, 40)));
const log = () => document.querySelector(".activity-feed-log")?.textContent ?? null;

describe("ActivityFeed", () => {
  const before = lang();
  beforeAll(() => setLang("es"));
  afterAll(() => setLang(before));
  afterEach(cleanup);

  it("replays the session's history from 0 and follows live events", async () => {
    const kernel = new FakeKernel();
    kernel.emit("s1", "turn.started", { input: { text: "arregla" } });
    kernel.emit("s2", "turn.started", { input: { text: "otra sesión" } });
    kernel.emit("s1", "message.delta", { text: "no va al log" });
    render(<ActivityFeed client={kernel} active sessionId="s1" showMoney />);
    await frames();
    expect(kernel.subs[0].filter).toEqual({
      session: "s1",
      types: ["turn.started", "turn.completed", "turn.failed", "tool.started", "tool.completed", "terminal.output"],
      since: 0,
    });
    expect(log()).toBe("▸ nueva tarea: arregla");

    kernel.emit("s1", "tool.started", { tool: "Bash", input: { command: "ls" } });
    kernel.emit("s1", "terminal.output", { window: "w", chunk: "   \n" });
    kernel.emit("s1", "turn.completed", { costUsd: 0.5 });
    await frames();
    expect(log()).toBe("▸ nueva tarea: arregla\n⚙ Bash: ls\n✓ tarea completada · $0.50");
  });

  it("shows its hint while empty, as for the chat without a session", async () => {
    const kernel = new FakeKernel();
    kernel.emit("s1", "turn.started", { input: { text: "x" } });
    render(<ActivityFeed client={kernel} active sessionId="__ninguna__" showMoney={false} />);
    await frames();
    expect(log()).toBeNull();
    expect(screen.getByText("Actividad en vivo de los asistentes.")).toBeTruthy();
    expect(screen.getByText("Pide algo en el Chat y aquí verás cada paso.")).toBeTruthy();
  });

  it("closes when hidden and replays everything into an emptied log when reopened", async () => {
    const kernel = new FakeKernel();
    kernel.emit("s1", "turn.started", { input: { text: "uno" } });
    const view = render(<ActivityFeed client={kernel} active sessionId="s1" showMoney />);
    await frames();
    view.rerender(<ActivityFeed client={kernel} active={false} sessionId="s1" showMoney />);
    expect(kernel.open()).toHaveLength(0);
    kernel.emit("s1", "turn.completed", { costUsd: 1 });
    view.rerender(<ActivityFeed client={kernel} active sessionId="s1" showMoney />);
    await frames();
    expect(kernel.subs).toHaveLength(2);
    expect(log()).toBe("▸ nueva tarea: uno\n✓ tarea completada · $1.00");
  });

  it("starts over on a change of session or money setting, and closes when it goes away", async () => {
    const kernel = new FakeKernel();
    kernel.emit("s1", "turn.completed", { costUsd: 2 });
    kernel.emit("s2", "turn.failed", { error: "sin cuenta" });
    const view = render(<ActivityFeed client={kernel} active sessionId="s1" showMoney />);
    await frames();
    expect(log()).toBe("✓ tarea completada · $2.00");
    view.rerender(<ActivityFeed client={kernel} active sessionId="s1" showMoney={false} />);
    await frames();
    expect(log()).toBe("✓ tarea completada");
    view.rerender(<ActivityFeed client={kernel} active sessionId="s2" showMoney={false} />);
    await frames();
    expect(log()).toBe("✕ tarea falló: sin cuenta");
    expect(kernel.open()).toHaveLength(1);
    view.unmount();
    expect(kernel.open()).toHaveLength(0);
  });

  it("keeps the last 401 lines of a long replay and survives payloads of any shape", async () => {
    const kernel = new FakeKernel();
    for (let i = 0; i < 1000; i++) kernel.emit("s1", "terminal.output", { window: "w", chunk: `line ${i}` });
    kernel.emit("s1", "tool.started", { tool: "Bash", input: null });
    kernel.emit("s1", "tool.started", { tool: "Bash", input: { command: 42 } });
    kernel.emit("s1", "turn.started", null);
    render(<ActivityFeed client={kernel} active sessionId="s1" showMoney />);
    await frames();
    const lines = log()!.split("\n");
    expect(lines).toHaveLength(401);
    expect(lines[0]).toBe("line 602");
    expect(lines.slice(-3)).toEqual(["⚙ Bash", "⚙ Bash: 42", "▸ nueva tarea: "]);
  });

  it("stays on its hint when the stream cannot be opened", async () => {
    const broken: FeedEventSource = {
      events() {
        throw new Error("no EventSource here");
      },
    };
    render(<ActivityFeed client={broken} active sessionId="s1" showMoney />);
    await frames();
    expect(screen.getByText("Actividad en vivo de los asistentes.")).toBeTruthy();
  });
});

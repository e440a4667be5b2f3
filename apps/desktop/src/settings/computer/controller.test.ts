import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../../i18n";
import { KernelError } from "../../kernel/errors";
import { APPROVAL_HINT_MS, ComputerController } from "./controller";

beforeEach(() => setLang("es"));

const HINT = "La acción espera tu aprobación — mira la tarjeta abajo a la derecha";

/** A kernel whose answers the test releases by hand, and timers the test fires by hand. */
function setup() {
  const sent: { method: string; path: string; body?: unknown; timeoutMs?: number }[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const toasts: [string, string | undefined][] = [];
  const client = {
    req: <T,>(method: string, path: string, body?: unknown, options?: { timeoutMs?: number }) => {
      sent.push({ method, path, body, timeoutMs: options?.timeoutMs });
      return new Promise<T>((resolve, reject) => pending.push({ resolve: resolve as (v: unknown) => void, reject }));
    },
  };
  const ctl = new ComputerController({
    client: client as never,
    toast: (m, k) => toasts.push([m, k]),
    setTimer: (run, ms) => {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => void (timer.cancelled = true);
    },
    clock: () => new Date(2026, 0, 1, 9, 5),
  });
  const fireTimers = () => timers.filter((x) => !x.cancelled).forEach((x) => x.run());
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { ctl, sent, pending, timers, toasts, fireTimers, settle };
}

describe("computer control", () => {
  it("a blank target is never sent; a target is sent trimmed, and success closes the modal and empties the field", async () => {
    const { ctl, sent, pending, toasts, timers, settle } = setup();
    ctl.openModal();
    ctl.setTarget("   ");
    await ctl.open();
    expect(sent).toEqual([]);
    ctl.setTarget("  wikipedia.org ");
    const done = ctl.open();
    expect(sent).toEqual([{ method: "POST", path: "/mac/open", body: { target: "wikipedia.org" }, timeoutMs: undefined }]);
    pending[0].resolve({ ok: true });
    await done;
    await settle();
    expect(ctl.getSnapshot()).toMatchObject({ modal: null, target: "", waiting: false });
    expect(toasts).toEqual([["Abriendo wikipedia.org", undefined]]);
    expect(timers[0]).toMatchObject({ ms: APPROVAL_HINT_MS, cancelled: true });
  });

  it("an action slower than the hint time shows the approval hint once; while it waits nothing else starts", async () => {
    const { ctl, sent, pending, toasts, fireTimers } = setup();
    const running = ctl.runShortcut("respaldo");
    expect(ctl.getSnapshot().waiting).toBe(true);
    fireTimers();
    await ctl.runShortcut("otro");
    ctl.setTarget("firefox");
    await ctl.open();
    expect(sent.map((s) => s.path)).toEqual(["/mac/shortcut"]);
    pending[0].reject(new KernelError(403, "desktop_denied", "No se aprobó la acción en tu equipo."));
    await running;
    fireTimers();
    expect(toasts).toEqual([
      [HINT, undefined],
      ["No se aprobó la acción en tu equipo.", "err"],
    ]);
    expect(ctl.getSnapshot().waiting).toBe(false);
  });

  it("a failed open keeps the modal and what was typed", async () => {
    const { ctl, pending } = setup();
    ctl.openModal();
    ctl.setTarget("org.gnome.Nada");
    const done = ctl.open();
    pending[0].reject(new KernelError(502, "desktop_failed", "La acción en tu equipo falló: no existe"));
    await done;
    expect(ctl.getSnapshot()).toMatchObject({ modal: { kind: "open" }, target: "org.gnome.Nada", waiting: false });
  });

  it("lists shortcuts with a 10 s limit, drops what is not a name, and a failure opens nothing", async () => {
    const { ctl, sent, pending, toasts, settle } = setup();
    const listing = ctl.listShortcuts();
    pending[0].resolve({ shortcuts: ["a", 3, "b"] });
    await listing;
    expect(sent[0]).toMatchObject({ method: "GET", path: "/mac/shortcuts", timeoutMs: 10000 });
    expect(ctl.getSnapshot().modal).toEqual({ kind: "shortcuts", names: ["a", "b"] });
    ctl.closeModal();
    const failing = ctl.listShortcuts();
    pending[1].reject(new KernelError(0, "kernel_timeout", "el motor no respondió a tiempo"));
    await failing;
    await settle();
    expect(ctl.getSnapshot().modal).toBeNull();
    expect(toasts).toEqual([["el motor no respondió a tiempo", "err"]]);
  });

  it("a shortcut that ran closes the list with its name in the toast; notify sends the fixed title and text", async () => {
    const { ctl, sent, pending, toasts } = setup();
    const run = ctl.runShortcut("apagar luces");
    pending[0].resolve({ ok: true });
    await run;
    const notify = ctl.notify();
    pending[1].resolve({ ok: true });
    await notify;
    expect(sent[1]).toEqual({ method: "POST", path: "/mac/notify", body: { title: "Kelo Code", body: "¡Aquí estoy! Así te avisaré cuando algo termine." }, timeoutMs: 12000 });
    expect(toasts.map((x) => x[0])).toEqual(['Atajo "apagar luces" ejecutado', "Notificación enviada — mírala arriba a la derecha"]);
  });

  it("remembers the last touched tile with the local time", () => {
    const { ctl } = setup();
    ctl.touch("Atajos");
    expect(ctl.getSnapshot().lastTouch?.label).toBe("Atajos");
    expect(ctl.getSnapshot().lastTouch?.time).toMatch(/09.05/);
  });
});

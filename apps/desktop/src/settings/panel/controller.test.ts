import { beforeEach, describe, expect, it } from "vitest";
import type { CentralSession } from "../../central/session";
import { setLang } from "../../i18n";
import { KernelError } from "../../kernel/errors";
import type { SandboxAnswer, SetupStatus } from "../../kernel/records";
import { SettingsController, type SettingsClient, type SettingsDeps, type SettingsUpdateOffer } from "./controller";

beforeEach(() => setLang("es"));

const SETUP: SetupStatus = {
  version: "0.9.0",
  onboarded: true,
  deps: {},
  policy: { exists: true, preset: "custom", workspaces: ["~/code"] },
  budget: { dailyUsd: 5, sessionUsd: 2 },
  accounts: [],
};

/** A kernel that keeps the policy, sandbox and relay like the real one, and records every body. */
class FakeKernel implements SettingsClient {
  policy = { openRead: true, fullTrust: true };
  sandbox = true;
  relay = { connected: false, managed: false };
  affected: unknown[] = [];
  sent: { op: string; body?: unknown }[] = [];
  failures = new Map<string, unknown>();
  /** A policy read that never answers, as from a kernel that hangs on it. */
  policyGate: Promise<void> = Promise.resolve();

  private async call<T>(op: string, body: unknown, answer: () => T): Promise<T> {
    this.sent.push({ op, body });
    await Promise.resolve();
    const failure = this.failures.get(op);
    if (failure) {
      this.failures.delete(op);
      throw failure;
    }
    return answer();
  }

  getPolicy = async () => {
    await this.policyGate;
    return this.call("getPolicy", undefined, () => ({ policy: { ...this.policy } }) as never);
  };
  putPolicy = (preset: string, workspaces: string[], openRead?: boolean, fullTrust?: boolean) => {
    const body: Record<string, unknown> = { preset, workspaces };
    if (openRead !== undefined) body.openRead = openRead;
    if (fullTrust !== undefined) body.fullTrust = fullTrust;
    return this.call("putPolicy", body, () => {
      if (openRead !== undefined) this.policy.openRead = openRead;
      if (fullTrust !== undefined) this.policy.fullTrust = fullTrust;
      return { affectedSessions: this.affected };
    });
  };
  setSandbox = (enabled: boolean): Promise<SandboxAnswer> =>
    this.call("setSandbox", { enabled }, () => {
      this.sandbox = enabled;
      return { sandbox: { enabled }, affectedSessions: this.affected };
    });
  putBudget = (dailyUsd: number, sessionUsd: number) => this.call("putBudget", { dailyUsd, sessionUsd }, () => ({}));
  stopAll = () => this.call("stopAll", undefined, () => ({}));
  relayStatus = () => this.call("relayStatus", undefined, () => ({ ...this.relay }));
  relayEnroll = (token: string) =>
    this.call("relayEnroll", { token }, () => {
      this.relay.connected = true;
      return {};
    });
  relayDisconnect = () =>
    this.call("relayDisconnect", undefined, () => {
      this.relay.connected = false;
      return {};
    });

  bodies(op: string): unknown[] {
    return this.sent.filter((s) => s.op === op).map((s) => s.body);
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function setupPanel(extra: Partial<SettingsDeps> = {}, setup: SetupStatus = SETUP) {
  const kernel = new FakeKernel();
  const toasts: [string, string | undefined][] = [];
  const budgets: number[] = [];
  const deps: SettingsDeps = {
    client: kernel,
    setup,
    toast: (m, k) => toasts.push([m, k]),
    onBudget: (v) => budgets.push(v),
    centralSession: () => null,
    enrollToken: async () => "kelo_x",
    findUpdate: async () => null,
    appVersion: async () => "0.15.0",
    ...extra,
  };
  const ctl = new SettingsController(deps);
  return { kernel, ctl, toasts, budgets };
}

describe("settings panel: permissions", () => {
  it("starts from the setup status: a custom policy shows as Equilibrado with its note, switches off until the policy is read", () => {
    const { ctl } = setupPanel();
    const s = ctl.getSnapshot();
    expect(s).toMatchObject({ preset: "normal", custom: true, folders: ["~/code"], openRead: false, fullTrust: false, policyRead: false, sandboxOn: true, osSandbox: false });
  });

  it("saving permissions before the policy was read leaves both switches out, so an unread 'off' never switches them off", async () => {
    const { kernel, ctl } = setupPanel();
    let open!: () => void;
    kernel.policyGate = new Promise((r) => (open = r));
    ctl.start();
    await ctl.savePermissions();
    expect(kernel.bodies("putPolicy")).toEqual([{ preset: "normal", workspaces: ["~/code"] }]);
    expect(kernel.policy).toEqual({ openRead: true, fullTrust: true });

    open();
    await settle();
    expect(ctl.getSnapshot()).toMatchObject({ openRead: true, fullTrust: true, policyRead: true });
    await ctl.savePermissions();
    expect(kernel.bodies("putPolicy")[1]).toEqual({ preset: "normal", workspaces: ["~/code"], openRead: true, fullTrust: true });
  });

  it("a failed policy read keeps the switches out of every save", async () => {
    const { kernel, ctl } = setupPanel();
    kernel.failures.set("getPolicy", new KernelError(0, "kernel_unreachable", "no pude hablar con el kernel"));
    ctl.start();
    await settle();
    await ctl.savePermissions();
    expect(kernel.bodies("putPolicy")).toEqual([{ preset: "normal", workspaces: ["~/code"] }]);
  });

  it("Audaz asks first; choosing it again or another preset does not", () => {
    const { ctl } = setupPanel();
    ctl.choosePreset("audaz");
    expect(ctl.getSnapshot()).toMatchObject({ preset: "normal", confirm: "audaz" });
    ctl.acceptAudaz();
    expect(ctl.getSnapshot()).toMatchObject({ preset: "audaz", confirm: null });
    ctl.choosePreset("audaz");
    ctl.choosePreset("cauteloso");
    expect(ctl.getSnapshot()).toMatchObject({ preset: "cauteloso", confirm: null });
  });

  it("read-outside sends the unsaved preset and folders with openRead only; full trust with fullTrust only", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    ctl.choosePreset("cauteloso");
    ctl.addFolder("~/docs");
    ctl.addFolder("~/docs");
    ctl.ask("read");
    await ctl.setOpenRead(true);
    await ctl.setFullTrust(false);
    expect(kernel.bodies("putPolicy")).toEqual([
      { preset: "cauteloso", workspaces: ["~/code", "~/docs"], openRead: true },
      { preset: "cauteloso", workspaces: ["~/code", "~/docs"], fullTrust: false },
    ]);
    expect(ctl.getSnapshot()).toMatchObject({ openRead: true, fullTrust: false, confirm: null, saving: false });
    expect(toasts.map((x) => x[0])).toEqual(["Lectura de todo el computador ACTIVADA", "Permiso total apagado"]);
  });

  it("a failed switch keeps its last confirmed value, closes the confirmation and shows the kernel's words in red", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    kernel.failures.set("putPolicy", new KernelError(403, "managed", "lo controla tu empresa"));
    ctl.ask("trust");
    await ctl.setFullTrust(true);
    expect(ctl.getSnapshot()).toMatchObject({ fullTrust: false, confirm: null, saving: false });
    expect(toasts).toEqual([["lo controla tu empresa", "err"]]);
  });

  it("open sessions that keep the old rules are announced after a policy or sandbox change", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    kernel.affected = [{ id: "s1" }, { id: "s2" }];
    await ctl.savePermissions();
    await ctl.setSandbox(false);
    const notice = "Aplica solo a chats NUEVOS — 2 chat(s) abiertos siguen con el sandbox del motor anterior; abre un chat nuevo para aplicarlo (reabrir el mismo no basta).";
    expect(toasts.map((x) => x[0])).toEqual(["Permisos guardados", notice, notice]);
  });

  it("the sandbox shows what the kernel says is in force, not what was asked", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    kernel.setSandbox = (enabled: boolean) => Promise.resolve({ sandbox: { enabled: !enabled } });
    await ctl.setSandbox(false);
    expect(ctl.getSnapshot().sandboxOn).toBe(true);
    expect(toasts.map((x) => x[0])).toEqual(["Sandbox encendido"]);
  });

  it("one save at a time: a second action while saving sends nothing", async () => {
    const { kernel, ctl } = setupPanel();
    const a = ctl.savePermissions();
    const b = ctl.setSandbox(false);
    await Promise.all([a, b]);
    expect(kernel.sent.map((x) => x.op)).toEqual(["putPolicy"]);
  });

  it("saving the budget tells the workspace the new daily cap", async () => {
    const { kernel, ctl, budgets, toasts } = setupPanel();
    ctl.setCaps(12, 3.5);
    await ctl.saveBudget();
    expect(kernel.bodies("putBudget")).toEqual([{ dailyUsd: 12, sessionUsd: 3.5 }]);
    expect(budgets).toEqual([12]);
    expect(toasts.map((x) => x[0])).toEqual(["Presupuesto guardado"]);
  });
});

describe("settings panel: remote access", () => {
  const session: CentralSession = { token: "t", role: "member", name: "Ana", email: "ana@x", orgId: null, url: "http://127.0.0.1:1" };

  it("without a central session it reminds to sign in and sends nothing", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    await ctl.connectRelay();
    expect(kernel.sent).toEqual([]);
    expect(toasts).toEqual([["Primero inicia sesión con tu cuenta Kelo (pantalla de entrada)", "err"]]);
  });

  it("connects with a token from the central service, reads the status again, and disconnects", async () => {
    const tokens: CentralSession[] = [];
    const { kernel, ctl, toasts } = setupPanel({
      centralSession: () => session,
      enrollToken: async (s) => {
        tokens.push(s);
        return "kelo_once";
      },
    });
    ctl.start();
    await settle();
    expect(ctl.getSnapshot().relay).toEqual({ connected: false, managed: false });
    await ctl.connectRelay();
    expect(tokens).toEqual([session]);
    expect(kernel.bodies("relayEnroll")).toEqual([{ token: "kelo_once" }]);
    expect(ctl.getSnapshot().relay).toEqual({ connected: true, managed: false });
    await ctl.disconnectRelay();
    expect(ctl.getSnapshot()).toMatchObject({ relay: { connected: false }, relayBusy: false });
    expect(toasts.map((x) => x[0])).toEqual(["Equipo conectado — ya aparece en tu móvil y en Kelo Code Web", "Equipo desconectado del acceso remoto"]);
  });

  it("a central refusal is shown and the kernel is not asked to enroll", async () => {
    const { kernel, ctl, toasts } = setupPanel({
      centralSession: () => session,
      enrollToken: async () => {
        throw new Error("no pude obtener el token");
      },
    });
    await ctl.connectRelay();
    expect(kernel.bodies("relayEnroll")).toEqual([]);
    expect(toasts).toEqual([["no pude obtener el token", "err"]]);
    expect(ctl.getSnapshot().relayBusy).toBe(false);
  });
});

describe("settings panel: updates and stopping", () => {
  const offer = (apply: () => Promise<void>): SettingsUpdateOffer => ({ version: "0.16.0", apply });

  it.each([
    ["an offer is announced and applied at once", async (): Promise<SettingsUpdateOffer | null> => offer(async () => undefined), ["Nueva versión v0.16.0 — instalando…", undefined]],
    ["no offer names the running version", async (): Promise<SettingsUpdateOffer | null> => null, ["Estás en la última versión (v0.15.0) ✓", undefined]],
    ["an unreadable feed is reported, not called up to date", (): Promise<SettingsUpdateOffer | null> => Promise.reject(new Error("el servidor de actualizaciones respondió 404")), ["No pude buscar actualizaciones: el servidor de actualizaciones respondió 404", "err"]],
  ] as const)("%s", async (_name, findUpdate, first) => {
    const { ctl, toasts } = setupPanel({ findUpdate });
    ctl.start();
    await settle();
    await ctl.checkUpdates();
    expect(toasts[0]).toEqual(first);
    expect(ctl.getSnapshot().checking).toBe(false);
  });

  it("a failed install is reported with the check's failure text; without a known version the answer has none", async () => {
    const { ctl, toasts } = setupPanel({ findUpdate: async () => offer(() => Promise.reject("la firma no verifica")) });
    await ctl.checkUpdates();
    expect(toasts[1]).toEqual(["No pude buscar actualizaciones: la firma no verifica", "err"]);
    const quiet = setupPanel({ appVersion: async () => "" });
    await quiet.ctl.checkUpdates();
    expect(quiet.toasts).toEqual([["Estás en la última versión ✓", undefined]]);
  });

  it("stop all reports success or the failure", async () => {
    const { kernel, ctl, toasts } = setupPanel();
    await ctl.stopAll();
    kernel.failures.set("stopAll", new KernelError(500, "error", "falló"));
    await ctl.stopAll();
    expect(toasts).toEqual([
      ["Todo detenido", undefined],
      ["falló", "err"],
    ]);
  });
});

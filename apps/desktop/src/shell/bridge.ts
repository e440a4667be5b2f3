// The native bridge: everything the web UI asks of the desktop host, each with its browser-mode
// fallback. One interface, two implementations here (host, browser); tests bring their own host
// object. Views call these functions and never touch `window.__KELO_HOST__` themselves.
import { t } from "../i18n";

/** What the host injects at document start into every window of its own pages. */
export interface KeloHost {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  label: string;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __KELO_HOST__?: KeloHost;
  }
}

/** The host's report on why the kernel may not be reachable. */
export interface DiagnosticReport {
  bin: string | null;
  binFound: boolean;
  healthFromHost: string | null;
  logTail: string;
  os: string;
  portOpen: boolean;
}

export interface DropEvent {
  type: "over" | "drop" | "leave";
  paths: string[];
}

export const KERNEL_PORT = 4618;
export const CHAT_WINDOW_SIZE = { width: 920, height: 720 } as const;
export const PANEL_WINDOW_SIZE = { width: 1140, height: 800 } as const;

export const BROWSER_TOKEN_MESSAGE = "modo navegador: define VITE_K27_TOKEN en apps/desktop/.env.local";

export interface NativeBridge {
  inDesktopHost(): boolean;
  kernelToken(): Promise<string>;
  ensureKernel(port?: number): Promise<boolean>;
  kernelDiag(port?: number): Promise<DiagnosticReport | null>;
  pickFolder(title?: string): Promise<string | null>;
  pickFiles(): Promise<string[] | null>;
  openChatWindow(sessionId: string, title: string): Promise<void>;
  openPanelWindow(url: string, title: string): Promise<void>;
  openExternal(url: string): Promise<void>;
  onNativeFileDrop(handler: (event: DropEvent) => void): () => void;
}

/** Window label of a session's pop-out chat: only characters every window system accepts. */
export function chatWindowLabel(sessionId: string): string {
  return "chat-" + sessionId.replace(/[^A-Za-z0-9_-]/g, "");
}

export function chatPageUrl(sessionId: string): string {
  return "index.html?chat=" + encodeURIComponent(sessionId);
}

export function panelWindowLabel(random: () => number = Math.random): string {
  let s = "";
  for (let i = 0; i < 6; i++) s += Math.floor(random() * 36).toString(36);
  return "panel-" + s;
}

/** Native drag events reduced to what the chat needs; the drag entering counts as "leave". */
export function toDropEvent(payload: unknown): DropEvent {
  const p = (payload && typeof payload === "object" ? payload : {}) as { type?: unknown; paths?: unknown };
  if (p.type === "over") return { type: "over", paths: [] };
  if (p.type === "drop") {
    const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === "string") : [];
    return { type: "drop", paths };
  }
  return { type: "leave", paths: [] };
}

export function desktopBridge(host: KeloHost): NativeBridge {
  return {
    inDesktopHost: () => true,
    async kernelToken() {
      return String(await host.invoke("kernel_token", {}));
    },
    async ensureKernel(port = KERNEL_PORT) {
      return (await host.invoke("ensure_kernel", { port })) === true;
    },
    async kernelDiag(port = KERNEL_PORT) {
      return ((await host.invoke("kernel_diag", { port })) as DiagnosticReport | null) ?? null;
    },
    async pickFolder(title) {
      const chosen = await host.invoke("shell:dialog.open", {
        directory: true,
        multiple: false,
        title: title ?? t("Elige una carpeta de trabajo"),
      });
      return typeof chosen === "string" ? chosen : null;
    },
    async pickFiles() {
      const chosen = await host.invoke("shell:dialog.open", { directory: false, multiple: true, title: t("Adjunta archivos") });
      if (typeof chosen === "string") return [chosen];
      if (Array.isArray(chosen)) return chosen.filter((x): x is string => typeof x === "string");
      return [];
    },
    async openChatWindow(sessionId, title) {
      const label = chatWindowLabel(sessionId);
      try {
        if ((await host.invoke("shell:window.focus", { label })) === true) return;
      } catch {
        // Not knowing whether the window exists is no reason not to open one.
      }
      await host.invoke("shell:window.create", { label, url: chatPageUrl(sessionId), title, ...CHAT_WINDOW_SIZE });
    },
    async openPanelWindow(url, title) {
      await host.invoke("shell:window.create", { label: panelWindowLabel(), url, title, ...PANEL_WINDOW_SIZE });
    },
    async openExternal(url) {
      await host.invoke("shell:opener.open", { url });
    },
    onNativeFileDrop(handler) {
      if (typeof host.listen !== "function") throw new Error("drop events unavailable");
      return host.listen("drop", (payload) => handler(toDropEvent(payload)));
    },
  };
}

function openTab(url: string): void {
  window.open(url, "_blank", "noopener");
}

export const browserBridge: NativeBridge = {
  inDesktopHost: () => false,
  async kernelToken() {
    // A developer running the UI alone in a browser can hand it a kernel token at build time.
    const token = import.meta.env?.VITE_K27_TOKEN as string | undefined;
    if (token) return token;
    throw new Error(BROWSER_TOKEN_MESSAGE);
  },
  async ensureKernel() {
    return true;
  },
  async kernelDiag() {
    return null;
  },
  async pickFolder() {
    return window.prompt(t("Ruta de la carpeta (ej. ~/Proyectos):"));
  },
  async pickFiles() {
    return null;
  },
  async openChatWindow(sessionId) {
    openTab(location.pathname + "?chat=" + encodeURIComponent(sessionId));
  },
  async openPanelWindow(url) {
    openTab(url);
  },
  async openExternal(url) {
    openTab(url);
  },
  onNativeFileDrop() {
    return () => {};
  },
};

// Decided once when the script loads: the host injects its object before any page script runs.
const injected: KeloHost | undefined = typeof window === "undefined" ? undefined : window.__KELO_HOST__;
const active: NativeBridge = injected ? desktopBridge(injected) : browserBridge;

/**
 * The host's native commands for the voice's own audio (`voice_speak`, `voice_listen`, …); null in
 * a browser, where the voice records and plays through the page.
 */
export function hostVoiceCommands(): ((name: string, args: Record<string, unknown>) => Promise<unknown>) | null {
  return injected ? (name, args) => injected.invoke(name, args) : null;
}

/** The label of this window in the host ("main", "chat-…", "panel-…"); null in a browser. */
export function windowLabel(): string | null {
  return injected?.label ?? null;
}

export const inDesktopHost = (): boolean => active.inDesktopHost();
export const kernelToken = (): Promise<string> => active.kernelToken();
export const ensureKernel = (port: number = KERNEL_PORT): Promise<boolean> => active.ensureKernel(port);
export const kernelDiag = (port: number = KERNEL_PORT): Promise<DiagnosticReport | null> => active.kernelDiag(port);
export const pickFolder = (title?: string): Promise<string | null> => active.pickFolder(title);
export const pickFiles = (): Promise<string[] | null> => active.pickFiles();
export const openChatWindow = (sessionId: string, title: string): Promise<void> => active.openChatWindow(sessionId, title);
export const openPanelWindow = (url: string, title: string): Promise<void> => active.openPanelWindow(url, title);
/** Whether a link may leave the app: only http and https; anything else stays plain text. */
export function isWebUrl(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

/** Links come from kernels, the central service and third parties: only web links are opened. */
export async function openExternal(url: string): Promise<void> {
  if (!isWebUrl(url)) throw new Error(`not a web link: ${url}`);
  await active.openExternal(url);
}
export const onNativeFileDrop = (handler: (event: DropEvent) => void): (() => void) => active.onNativeFileDrop(handler);

/**
 * The host's file picker and file drops as the chat's composer takes them. The host grants its
 * picker to the main window only; pop-outs and browsers use the page's own file input.
 */
export const nativeFiles: {
  pick?: () => Promise<string[] | null>;
  onDrop: (handler: (event: DropEvent) => void) => () => void;
} = windowLabel() === "main" ? { pick: pickFiles, onDrop: onNativeFileDrop } : { onDrop: onNativeFileDrop };

/** The host application's version; "" in a browser or when the host cannot say. */
export async function appVersion(): Promise<string> {
  if (!injected) return "";
  const v = await injected.invoke("shell:app.version", {});
  return typeof v === "string" ? v : "";
}

/** The bridge chosen at load, for code that takes a bridge as a dependency (the boot sequence). */
export function activeBridge(): NativeBridge {
  return active;
}

/** The host's signed updater and its relaunch, as the update check uses them. */
export interface HostUpdater {
  /** The newer signed release the host found, or null when it found none. */
  check(): Promise<{ version: string } | null>;
  /** Downloads, verifies and installs the release `check` found; rejects with the reason. */
  install(): Promise<void>;
  relaunch(): Promise<void>;
}

function readRelease(answer: unknown): { version: string } | null {
  if (!answer || typeof answer !== "object") return null;
  const version = (answer as { version?: unknown }).version;
  return typeof version === "string" && version ? { version } : null;
}

/** null in a browser: there the page updates with the site and nothing is installed. */
export const hostUpdater: HostUpdater | null = injected
  ? {
      check: async () => readRelease(await injected.invoke("shell:updater.check", {})),
      install: async () => {
        await injected.invoke("shell:updater.install", {});
      },
      relaunch: async () => {
        await injected.invoke("shell:process.relaunch", {});
      },
    }
  : null;

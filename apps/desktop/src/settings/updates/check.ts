// The update check: the host's signed updater first, then the plain feed with a download offer.
// The workspace's periodic check is silent; "Buscar actualizaciones" wants to hear when the feed
// could not be read at all, so the same search serves both.
import { downloads, feedVersion } from "../../central/updates";
import { t } from "../../i18n";
import { appVersion, hostUpdater, openExternal, type HostUpdater } from "../../shell/bridge";
import { showToast, type ToastKind } from "../../ui/toast";
import { isNewer } from "./version";

export interface UpdateOffer {
  version: string;
  /** Installs and relaunches, or opens the download; rejects with the reason when it cannot. */
  apply(): Promise<void>;
}

export type UpdateCheck = () => Promise<UpdateOffer | null>;

export const RELAUNCH_PAUSE_MS = 900;

export interface UpdateSources {
  /** null outside the desktop host: there is nothing to update there. */
  host: HostUpdater | null;
  appVersion(): Promise<string>;
  feedVersion(): Promise<string | null>;
  userAgent: string;
  openExternal(url: string): Promise<void>;
  toast(msg: string, kind?: ToastKind): void;
  sleep(ms: number): Promise<void>;
}

export function downloadFor(userAgent: string): string {
  if (userAgent.includes("Linux")) return downloads.linux;
  if (userAgent.includes("Windows")) return downloads.windows;
  return downloads.other;
}

function signedOffer(src: UpdateSources, host: HostUpdater, version: string): UpdateOffer {
  return {
    version,
    async apply() {
      src.toast(t("Descargando Kelo Code {v}…", { v: version }));
      await host.install();
      src.toast(t("Actualización instalada — reiniciando…"));
      await src.sleep(RELAUNCH_PAUSE_MS);
      await host.relaunch();
    },
  };
}

function downloadOffer(src: UpdateSources, version: string): UpdateOffer {
  return {
    version,
    async apply() {
      await src.openExternal(downloadFor(src.userAgent));
      src.toast(t("Se abrió la descarga de v{v} — instálalo encima: conserva tus chats y cuentas.", { v: version }));
    },
  };
}

/**
 * An offer or null. Rejects only when neither the host's updater nor the plain feed could be
 * read, so that a manual check never calls an unreachable feed "up to date".
 */
export async function findUpdate(src: UpdateSources): Promise<UpdateOffer | null> {
  const { host } = src;
  if (!host) return null;
  let signedAnswered = false;
  try {
    const release = await host.check();
    if (release) return signedOffer(src, host, release.version);
    signedAnswered = true;
  } catch {
    // An installation the updater cannot replace, or a feed it refused: the plain path decides.
  }
  try {
    const current = await src.appVersion();
    // Without the running version there is nothing to compare with.
    if (!current) return null;
    const latest = await src.feedVersion();
    if (!latest || !isNewer(latest, current)) return null;
    return downloadOffer(src, latest);
  } catch (e) {
    if (signedAnswered) return null;
    throw e;
  }
}

export const defaultSources: UpdateSources = {
  host: hostUpdater,
  appVersion,
  feedVersion: () => feedVersion(),
  userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
  openExternal,
  toast: showToast,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/** The check the workspace runs in the background: never fails, every failure is no offer. */
export const checkForUpdate: UpdateCheck = () => findUpdate(defaultSources).catch(() => null);

import { beforeEach, describe, expect, it } from "vitest";
import { downloads } from "../../central/updates";
import { setLang } from "../../i18n";
import type { HostUpdater } from "../../shell/bridge";
import { findUpdate, RELAUNCH_PAUSE_MS, type UpdateSources } from "./check";
import { isNewer } from "./version";

beforeEach(() => setLang("es"));

describe("version comparison", () => {
  it.each([
    ["0.16", "0.15.0", true],
    ["0.15.0", "0.15.0", false],
    ["0.15.0.1", "0.15.0", false],
    ["0.14.9", "0.15.0", false],
    ["1.0.0-beta", "0.15.0", true],
    ["1.0.0-beta", "1.0.0", false],
    ["1.0.1", "1.0.0-beta", false],
    ["0.15.10", "0.15.9", true],
    ["", "0.15.0", false],
  ])("%s newer than %s: %s", (candidate, current, expected) => {
    expect(isNewer(candidate, current)).toBe(expected);
  });
});

type Log = string[];

function sources(log: Log, over: Partial<UpdateSources> & { hostCheck?: HostUpdater["check"] } = {}): UpdateSources {
  const host: HostUpdater = {
    check: over.hostCheck ?? (async () => null),
    install: async () => void log.push("install"),
    relaunch: async () => void log.push("relaunch"),
  };
  return {
    host,
    appVersion: async () => "0.15.0",
    feedVersion: async () => "0.15.0",
    userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
    openExternal: async (url) => void log.push(`open ${url}`),
    toast: (msg) => void log.push(`toast ${msg}`),
    sleep: async (ms) => void log.push(`sleep ${ms}`),
    ...over,
  };
}

const fails = (msg: string) => async (): Promise<never> => {
  throw new Error(msg);
};

describe("update check", () => {
  it("in a browser there is no check and nothing is read", async () => {
    const log: Log = [];
    const src = sources(log, { host: null, feedVersion: fails("must not be read") });
    expect(await findUpdate(src)).toBeNull();
  });

  it("a signed release installs, announces itself, pauses and relaunches", async () => {
    const log: Log = [];
    const offer = await findUpdate(sources(log, { hostCheck: async () => ({ version: "0.16.0" }), feedVersion: fails("not needed") }));
    expect(offer?.version).toBe("0.16.0");
    await offer!.apply();
    expect(log).toEqual(["toast Descargando Kelo Code 0.16.0…", "install", "toast Actualización instalada — reiniciando…", `sleep ${RELAUNCH_PAUSE_MS}`, "relaunch"]);
  });

  it("a refused install is passed to the caller and nothing relaunches", async () => {
    const log: Log = [];
    const src = sources(log, { hostCheck: async () => ({ version: "0.16.0" }) });
    src.host!.install = () => Promise.reject("la firma no verifica");
    const offer = await findUpdate(src);
    await expect(offer!.apply()).rejects.toBe("la firma no verifica");
    expect(log).not.toContain("relaunch");
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", downloads.linux],
    ["Mozilla/5.0 (Windows NT 10.0; Win64)", downloads.windows],
    ["Mozilla/5.0 (Macintosh)", downloads.other],
  ])("when the signed path throws, a newer feed still offers the download for %s", async (userAgent, url) => {
    const log: Log = [];
    const offer = await findUpdate(sources(log, { hostCheck: fails("not a package install"), feedVersion: async () => "0.16.0", userAgent }));
    expect(offer?.version).toBe("0.16.0");
    await offer!.apply();
    expect(log).toEqual([`open ${url}`, "toast Se abrió la descarga de v0.16.0 — instálalo encima: conserva tus chats y cuentas."]);
  });

  it.each([
    ["the same version", async () => "0.15.0"],
    ["a feed without a version", async () => null],
  ])("%s offers nothing", async (_name, feedVersion) => {
    expect(await findUpdate(sources([], { feedVersion }))).toBeNull();
  });

  it("a feed nobody could read fails the search, so a manual check can say so", async () => {
    const src = sources([], { hostCheck: fails("sin red"), feedVersion: fails("el servidor de actualizaciones respondió 404") });
    await expect(findUpdate(src)).rejects.toThrow("el servidor de actualizaciones respondió 404");
  });

  it("without the running version the plain feed is not read", async () => {
    expect(await findUpdate(sources([], { hostCheck: fails("sin red"), appVersion: async () => "", feedVersion: fails("must not be read") }))).toBeNull();
  });

  it("when the host read the feed and found nothing, a failing plain read is still 'up to date'", async () => {
    expect(await findUpdate(sources([], { feedVersion: fails("sin red") }))).toBeNull();
  });
});

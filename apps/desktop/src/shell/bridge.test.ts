import { beforeEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { chatWindowLabel, desktopBridge, panelWindowLabel, toDropEvent, type KeloHost } from "./bridge";

/** A host whose commands answer from a table; a missing name is refused like the real shell does. */
function fakeHost(answers: Record<string, (args: Record<string, unknown>) => unknown>, label = "main") {
  const calls: [string, Record<string, unknown>][] = [];
  let dropHandler: ((p: unknown) => void) | undefined;
  const host: KeloHost = {
    label,
    async invoke(name, args) {
      calls.push([name, args]);
      const answer = answers[name];
      if (!answer) throw `operación no permitida en esta ventana: ${name}`;
      return answer(args);
    },
    listen(event, handler) {
      if (event === "drop") dropHandler = handler;
      return () => (dropHandler = undefined);
    },
  };
  return { host, calls, drop: (p: unknown) => dropHandler?.(p) };
}

beforeEach(() => setLang("es"));

describe("desktop bridge", () => {
  it("passes the kernel commands through with the default port", async () => {
    const f = fakeHost({ ensure_kernel: () => true, kernel_token: () => "abc", kernel_diag: () => null });
    const b = desktopBridge(f.host);
    expect(await b.ensureKernel()).toBe(true);
    expect(await b.kernelToken()).toBe("abc");
    expect(await b.kernelDiag()).toBeNull();
    expect(f.calls).toEqual([["ensure_kernel", { port: 4618 }], ["kernel_token", {}], ["kernel_diag", { port: 4618 }]]);
  });

  it("rejects with the host's plain string", async () => {
    const f = fakeHost({});
    await expect(desktopBridge(f.host).kernelToken()).rejects.toBe("operación no permitida en esta ventana: kernel_token");
  });

  it.each([
    ["a single path", "/home/ana/p", "/home/ana/p"],
    ["a cancelled dialog", null, null],
    ["several paths", ["/a", "/b"], null],
  ])("pickFolder with %s", async (_n, answer, expected) => {
    const f = fakeHost({ "shell:dialog.open": () => answer });
    expect(await desktopBridge(f.host).pickFolder()).toBe(expected);
    expect(f.calls[0]).toEqual(["shell:dialog.open", { directory: true, multiple: false, title: "Elige una carpeta de trabajo" }]);
  });

  it.each([
    ["several paths", ["/a", "/b"], ["/a", "/b"]],
    ["a single path", "/a", ["/a"]],
    ["a cancelled dialog", null, []],
  ])("pickFiles with %s", async (_n, answer, expected) => {
    const f = fakeHost({ "shell:dialog.open": () => answer });
    expect(await desktopBridge(f.host).pickFiles()).toEqual(expected);
    expect(f.calls[0][1]).toEqual({ directory: false, multiple: true, title: "Adjunta archivos" });
  });

  it("focuses an existing chat window instead of opening another", async () => {
    const f = fakeHost({ "shell:window.focus": () => true, "shell:window.create": () => ({ created: true }) });
    await desktopBridge(f.host).openChatWindow("s1", "Mi chat");
    expect(f.calls.map((c) => c[0])).toEqual(["shell:window.focus"]);
  });

  it.each([
    ["no such window", () => false],
    ["a failed lookup", () => {
      throw "boom";
    }],
  ])("opens a new chat window after %s, keeping the full id in its page", async (_n, focus) => {
    const f = fakeHost({ "shell:window.focus": focus, "shell:window.create": () => ({ created: true }) });
    await desktopBridge(f.host).openChatWindow("ses 1/ñ", "Mi chat");
    expect(f.calls.at(-1)).toEqual([
      "shell:window.create",
      { label: "chat-ses1", url: "index.html?chat=ses%201%2F%C3%B1", title: "Mi chat", width: 920, height: 720 },
    ]);
  });

  it("opens panels under a random label and links with the system's handler", async () => {
    const f = fakeHost({ "shell:window.create": () => ({ created: true }), "shell:opener.open": () => null });
    const b = desktopBridge(f.host);
    await b.openPanelWindow("index.html?panel=x", "Panel");
    await b.openExternal("https://example.com");
    expect(f.calls[0][1]).toMatchObject({ url: "index.html?panel=x", title: "Panel", width: 1140, height: 800 });
    expect(f.calls[0][1].label).toMatch(/^panel-[0-9a-z]{6}$/);
    expect(f.calls[1]).toEqual(["shell:opener.open", { url: "https://example.com" }]);
  });

  it("fails the window operations a pop-out window is not granted", async () => {
    const f = fakeHost({ kernel_token: () => "t" }, "chat-s1");
    const b = desktopBridge(f.host);
    await expect(b.pickFolder()).rejects.toMatch(/no permitida/);
    await expect(b.openExternal("https://x")).rejects.toMatch(/no permitida/);
    await expect(b.kernelToken()).resolves.toBe("t");
  });

  it("reports native drags as over, drop and leave until unsubscribed", () => {
    const f = fakeHost({});
    const got: unknown[] = [];
    const stop = desktopBridge(f.host).onNativeFileDrop((e) => got.push(e));
    f.drop({ type: "enter", paths: ["/a"] });
    f.drop({ type: "over", paths: ["/a"] });
    f.drop({ type: "drop", paths: ["/a", "/b"] });
    stop();
    f.drop({ type: "drop", paths: ["/c"] });
    expect(got).toEqual([
      { type: "leave", paths: [] },
      { type: "over", paths: [] },
      { type: "drop", paths: ["/a", "/b"] },
    ]);
  });
});

describe("labels and drop events", () => {
  it.each([
    ["abc-DEF_123", "chat-abc-DEF_123"],
    ["a b/c:d.é", "chat-abcd"],
  ])("chat label of %j", (id, label) => expect(chatWindowLabel(id)).toBe(label));

  it("draws six base-36 characters for a panel label", () => {
    expect(panelWindowLabel(() => 0)).toBe("panel-000000");
    expect(panelWindowLabel(() => 0.999)).toBe("panel-zzzzzz");
  });

  it.each([
    [{ type: "drop" }, { type: "drop", paths: [] }],
    [{ type: "drop", paths: ["/a", 3] }, { type: "drop", paths: ["/a"] }],
    [null, { type: "leave", paths: [] }],
  ])("turns %j into a drop event", (payload, event) => expect(toDropEvent(payload)).toEqual(event));
});

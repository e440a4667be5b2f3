import { afterEach, describe, expect, it } from "vitest";
import { setLang } from "../i18n";
import { diagnosticsText } from "./diagnostics";

afterEach(() => setLang("es"));

describe("diagnostics panel", () => {
  it("lists every line and the log tail under its heading", () => {
    setLang("es");
    const text = diagnosticsText({
      bin: "/opt/kelo/k27-kernel", binFound: true, healthFromHost: '{"uptimeSec":3}', logTail: "uno\ndos", os: "linux", portOpen: true,
    });
    expect(text).toBe(
      [
        "Diagnóstico del motor (linux)",
        "motor embebido: /opt/kelo/k27-kernel",
        "puerto 4618: abierto",
        'salud (vía nativa): {"uptimeSec":3}',
        "— últimas líneas del motor —",
        "uno",
        "dos",
      ].join("\n"),
    );
  });

  it("leaves out the empty log and keeps the line prefixes in Spanish in English", () => {
    setLang("en");
    const text = diagnosticsText({ bin: null, binFound: false, healthFromHost: null, logTail: "", os: "linux", portOpen: false });
    expect(text).toBe(
      ["Engine diagnostics (linux)", "motor embebido: NOT FOUND", "puerto 4618: closed", "salud (vía nativa): no response"].join("\n"),
    );
  });
});

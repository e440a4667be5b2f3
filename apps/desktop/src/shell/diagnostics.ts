// The text of the boot screen's diagnostics panel. Its three line prefixes stay in Spanish in
// both languages: support reads these screenshots and matches them by those words.
import { t } from "../i18n";
import type { DiagnosticReport } from "./bridge";

export function diagnosticsText(report: DiagnosticReport): string {
  const lines = [
    `${t("Diagnóstico del motor")} (${report.os})`,
    "motor embebido: " + (report.binFound ? report.bin ?? "" : t("NO ENCONTRADO")),
    "puerto 4618: " + (report.portOpen ? t("abierto") : t("cerrado")),
    "salud (vía nativa): " + (report.healthFromHost || t("sin respuesta")),
    report.logTail ? `— ${t("últimas líneas del motor")} —\n${report.logTail}` : "",
  ];
  return lines.filter((line) => line !== "").join("\n");
}

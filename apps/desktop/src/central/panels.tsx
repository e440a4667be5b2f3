// The company panel and the owner console, loaded on demand: they are their own chunks, so a
// desktop start that never opens them does not download or parse them.
import { lazy, Suspense } from "react";
import { t } from "../i18n";
import type { OrgPanelProps } from "./org/OrgPanel";

const OrgPanelChunk = lazy(() => import("./org/OrgPanel"));
const OwnerConsoleChunk = lazy(() => import("./owner/OwnerConsole"));

function Loading() {
  return (
    <p className="cp-loading" role="status">
      {t("Cargando…")}
    </p>
  );
}

export function OrgPanel(props: OrgPanelProps) {
  return (
    <Suspense fallback={<Loading />}>
      <OrgPanelChunk {...props} />
    </Suspense>
  );
}

export function OwnerConsole() {
  return (
    <Suspense fallback={<Loading />}>
      <OwnerConsoleChunk />
    </Suspense>
  );
}

/** The machine picker, the root view in a browser, also on demand: the desktop never shows it. */
export const MachinePicker = lazy(() => import("./picker/MachinePicker"));

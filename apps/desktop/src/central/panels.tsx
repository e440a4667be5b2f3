// The company panel and the owner console, loaded on demand: they are their own chunks, so a
// desktop start that never opens them does not download or parse them.
import { lazy, Suspense } from "react";
import { loadEnglish, t } from "../i18n";
import type { OrgPanelProps } from "./org/OrgPanel";

// A view and its English texts arrive together, so nothing draws untranslated.
function withTexts<T>(view: () => Promise<T>, ...areas: string[]): () => Promise<T> {
  return () => Promise.all([view(), ...areas.map(loadEnglish)]).then(([module]) => module);
}

const OrgPanelChunk = lazy(withTexts(() => import("./org/OrgPanel"), "central-panels"));
const OwnerConsoleChunk = lazy(withTexts(() => import("./owner/OwnerConsole"), "central-panels"));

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
export const MachinePicker = lazy(withTexts(() => import("./picker/MachinePicker"), "central-picker"));

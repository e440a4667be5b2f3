// Stand-ins for the workspace's other views until they are built. Each takes the inputs its real
// view will take, so replacing one is a change of import in Workspace.tsx.
import { t } from "../../i18n";

function Pending({ title, testId }: { title: string; testId: string }) {
  return (
    <div className="ws-pending" data-testid={testId}>
      <h2>{title}</h2>
      <p>{t("Esta sección llega pronto.")}</p>
    </div>
  );
}

export function OwnerPanelPlaceholder() {
  return <Pending title={t("Panel dueño")} testId="owner-panel" />;
}

export function OrgPanelPlaceholder(_props: { tier: "admin" | "viewer" | "owner" }) {
  return <Pending title={t("Panel empresa")} testId="org-panel" />;
}

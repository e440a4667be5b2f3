// A company administrator's or the service owner's panel in the browser, under a thin bar.
import { t } from "../../i18n";
import { tierOf } from "../admin/card";
import { OrgPanel, OwnerConsole } from "../panels";
import type { CentralSession } from "../session";

export function PanelView({ session, greeting, onMachines, onLeave }: { session: CentralSession; greeting: string; onMachines: () => void; onLeave: () => void }) {
  return (
    <div className="pk-panel-page">
      <header className="pk-bar">
        <span className="pk-bar-name">Kelo · {greeting}</span>
        <nav className="pk-bar-nav" aria-label={t("Cuenta")}>
          <button type="button" className="btn btn-small" onClick={onMachines}>
            {t("Tus máquinas")}
          </button>
          <button type="button" className="btn btn-small" onClick={onLeave}>
            {t("Salir")}
          </button>
        </nav>
      </header>
      <main className="pk-panel-main">{session.role === "super" ? <OwnerConsole /> : <OrgPanel tier={tierOf(session.role)} />}</main>
    </div>
  );
}

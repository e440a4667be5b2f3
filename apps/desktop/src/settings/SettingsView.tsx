// The settings panel: a top bar, the list of sections and the chosen section. Created with the
// workspace and only hidden when another view shows, so its choices last as long as the workspace.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { loadSession, requestEnrollToken, signOut } from "../central/session";
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { SetupStatus } from "../kernel/records";
import { appVersion } from "../shell/bridge";
import { showToast } from "../ui/toast";
import { AdvancedSection } from "./panel/AdvancedSection";
import { SettingsController } from "./panel/controller";
import { SECTIONS, subscriptionOnly, type SectionId } from "./panel/model";
import { AppearanceSection, ConnectionsSection, EnginesSection, SkillsSection } from "./panel/OtherSections";
import { SecuritySection } from "./panel/SecuritySection";
import { defaultSources, findUpdate } from "./updates/check";
import "./panel/settings.css";

export interface SettingsViewProps {
  client: KernelClient;
  setup: SetupStatus;
  active: boolean;
  onBudget: (dailyUsd: number) => void;
  onRerunOnboarding: () => void;
  /** Tests hand their own reload; the page reloads itself otherwise. */
  reload?: () => void;
}

export function SettingsView({ client, setup, active, onBudget, onRerunOnboarding, reload = () => location.reload() }: SettingsViewProps) {
  const [section, setSection] = useState<SectionId>("seguridad");
  // The panel outlives re-renders of the workspace: one controller for its life.
  const budgetRef = useRef(onBudget);
  budgetRef.current = onBudget;
  const ctl = useMemo(
    () =>
      new SettingsController({
        client,
        setup,
        toast: showToast,
        onBudget: (v) => budgetRef.current(v),
        centralSession: loadSession,
        enrollToken: requestEnrollToken,
        findUpdate: () => findUpdate(defaultSources),
        appVersion,
      }),
    // The setup status is read once, as the workspace was opened with it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [client],
  );
  const s = useSyncExternalStore(ctl.subscribe, ctl.getSnapshot);
  useEffect(() => ctl.start(), [ctl]);

  const managed = s.relay?.managed === true || setup.managed !== undefined;
  const doSignOut = () => {
    if (loadSession()) signOut();
    showToast(t("Sesión cerrada"));
    onRerunOnboarding();
  };

  let body;
  switch (section) {
    case "seguridad":
      body = <SecuritySection ctl={ctl} s={s} managed={managed} />;
      break;
    case "motores":
      body = <EnginesSection setup={setup} />;
      break;
    case "conexiones":
      body = <ConnectionsSection client={client} ctl={ctl} s={s} active={active} />;
      break;
    case "skills":
      body = <SkillsSection client={client} active={active} />;
      break;
    case "apariencia":
      body = <AppearanceSection client={client} reload={reload} />;
      break;
    case "avanzado":
      body = <AdvancedSection ctl={ctl} s={s} subscriptionOnly={subscriptionOnly(setup.accounts ?? [])} onSignOut={doSignOut} onReconfigure={onRerunOnboarding} />;
      break;
  }

  return (
    <div className="settings-view" data-testid="settings-view">
      <header className="set-top">
        <h2>{t("Ajustes")}</h2>
      </header>
      <div className="set-frame">
        <nav className="set-nav" aria-label={t("Secciones de ajustes")}>
          <ul>
            {SECTIONS.map((x) => (
              <li key={x.id}>
                <button
                  type="button"
                  className={x.id === section ? "set-nav-item set-nav-on" : "set-nav-item"}
                  aria-current={x.id === section ? "page" : undefined}
                  data-section={x.id}
                  onClick={() => setSection(x.id)}
                >
                  {x.label}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div className="set-panel" data-testid={`settings-section-${section}`}>
          {body}
        </div>
      </div>
    </div>
  );
}

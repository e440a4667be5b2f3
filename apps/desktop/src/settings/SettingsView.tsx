// The settings view while the full settings panel is being built: the connections page and the
// way back into the first-run wizard.
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { SetupStatus } from "../kernel/records";
import { ConnectionsPage } from "./connections/ConnectionsPage";
import { PluginsArea } from "./plugins";

export interface SettingsViewProps {
  client: KernelClient;
  setup: SetupStatus;
  active: boolean;
  onBudget: (dailyUsd: number) => void;
  onRerunOnboarding: () => void;
}

export function SettingsView({ client, active, onRerunOnboarding }: SettingsViewProps) {
  return (
    <div className="settings-view" data-testid="settings-view">
      <h2>{t("Ajustes")}</h2>
      <h3>{t("Conexiones")}</h3>
      <ConnectionsPage client={client} active={active} sections={["llm", "tools"]} />
      <h3>{t("Habilidades y plugins")}</h3>
      <PluginsArea client={client} active={active} sections={["skills", "plugins", "catalog"]} />
      <p>
        <button type="button" className="btn" onClick={onRerunOnboarding}>
          {t("Reconfigurar Kelo Code")}
        </button>
      </p>
    </div>
  );
}

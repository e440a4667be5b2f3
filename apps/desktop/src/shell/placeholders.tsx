// Stand-ins for the views that are not built yet. Each takes the props its real view will take,
// so replacing one is a change of import in App.tsx.
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { SetupStatus } from "../kernel/records";
import { BootLayout } from "./BootScreen";

export function OnboardingPlaceholder(_props: { client: KernelClient; setup: SetupStatus; onDone: () => void }) {
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-placeholder" data-testid="onboarding-placeholder">
        {t("Primeros pasos")}
      </p>
    </BootLayout>
  );
}

export function MachinePickerPlaceholder() {
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-placeholder" data-testid="machine-picker-placeholder">
        {t("Elige una máquina")}
      </p>
    </BootLayout>
  );
}

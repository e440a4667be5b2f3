// Stand-ins for the views that are not built yet. Each takes the props its real view will take,
// so replacing one is a change of import in App.tsx.
import { t } from "../i18n";
import { BootLayout } from "./BootScreen";

export function MachinePickerPlaceholder() {
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-placeholder" data-testid="machine-picker-placeholder">
        {t("Elige una máquina")}
      </p>
    </BootLayout>
  );
}

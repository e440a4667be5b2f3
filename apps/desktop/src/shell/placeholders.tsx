// Stand-ins for the views that are not built yet. Each takes the props its real view will take,
// so replacing one is a change of import in App.tsx.
import { t } from "../i18n";
import type { KernelClient } from "../kernel/client";
import type { Session, SetupStatus } from "../kernel/records";
import { BootLayout } from "./BootScreen";

export function WorkspacePlaceholder(_props: { client: KernelClient; setup: SetupStatus; onRerunOnboarding: () => void }) {
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-placeholder" data-testid="workspace-placeholder">
        {t("Espacio de trabajo")}
      </p>
    </BootLayout>
  );
}

export function OnboardingPlaceholder(_props: { client: KernelClient; setup: SetupStatus; onDone: () => void }) {
  return (
    <BootLayout status="Kelo Code">
      <p className="boot-placeholder" data-testid="onboarding-placeholder">
        {t("Primeros pasos")}
      </p>
    </BootLayout>
  );
}

export function ChatPlaceholder(props: { client: KernelClient; session: Session; onSessionChange: (s: Session) => void }) {
  return (
    <BootLayout status={props.session.title || "Kelo Code"}>
      <p className="boot-placeholder" data-testid="chat-placeholder" data-session={props.session.id}>
        {t("Chat")}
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

// Binds a chat view to its voice surface: created on first render when the chat has a voice,
// passive listening following the view's visibility, disposed with the view.
import { useEffect, useRef, useState } from "react";
import { lang } from "../i18n";
import type { Session, SetupStatus } from "../kernel/records";
import { hostVoiceCommands } from "../shell/bridge";
import { showToast } from "../ui/toast";
import { VoiceSurface, type VoiceKernel } from "./surface";

export function useVoiceSurface(
  kernel: VoiceKernel | undefined,
  setup: Pick<SetupStatus, "policy">,
  active: boolean,
  onSessionCreated: (session: Session) => void,
  sessionId: string | null,
): VoiceSurface | null {
  const latest = useRef(onSessionCreated);
  latest.current = onSessionCreated;
  const [surface] = useState(() =>
    kernel
      ? new VoiceSurface({
          kernel,
          cwd: setup.policy?.workspaces?.[0] ?? "~",
          // Fixed when the UI loads: changing the language reloads it.
          lang: lang() === "en" ? "en" : "es",
          host: hostVoiceCommands(),
          toast: showToast,
          onSessionCreated: (s) => latest.current(s),
        })
      : null,
  );
  const initialSession = useRef(sessionId);
  useEffect(() => {
    surface?.attachSession(initialSession.current);
    return () => surface?.dispose();
  }, [surface]);
  useEffect(() => {
    void surface?.setActive(active);
  }, [surface, active]);
  return surface;
}

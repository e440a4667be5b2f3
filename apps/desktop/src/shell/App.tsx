// The root view. In the desktop window: the boot, then onboarding, the workspace or a pop-out
// chat. In a browser: the machine picker, which reaches a kernel through the central service.
import { Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { ChatEnvironmentContext, type ChatEnvironment } from "../chat";
import { BootController } from "./boot";
import { BootLayout, BootScreen } from "./BootScreen";
import { activeBridge, inDesktopHost } from "./bridge";
import { saveDownload } from "./downloads";
import { PopoutChat } from "./PopoutChat";
import { Onboarding } from "./onboarding/Onboarding";
import { MachinePicker } from "../central/panels";
import type { KernelClient } from "../kernel/client";
import type { SetupStatus } from "../kernel/records";
import { Workspace } from "./workspace/Workspace";

/** The session id of a pop-out chat window, from the page's "chat" query parameter. */
export function popoutChatId(search: string = location.search): string | null {
  return new URLSearchParams(search).get("chat");
}

const chatEnvironment: ChatEnvironment = { save: saveDownload };

export function DesktopRoot({ controller, chatId }: { controller: BootController; chatId: string | null }) {
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  // Set by the workspace's request to run onboarding again; cleared when onboarding ends.
  const [rerunOnboarding, setRerunOnboarding] = useState(false);

  useEffect(() => {
    void controller.run();
  }, [controller]);

  if (state.kind !== "ready") return <BootScreen state={state} onRetry={() => void controller.run()} />;
  if (chatId !== null) {
    return (
      <ChatEnvironmentContext.Provider value={chatEnvironment}>
        <PopoutChat client={state.client} setup={state.status} sessionId={chatId} />
      </ChatEnvironmentContext.Provider>
    );
  }
  if (rerunOnboarding || !state.status.onboarded) {
    return (
      <Onboarding
        client={state.client}
        setup={state.status}
        onDone={() => {
          setRerunOnboarding(false);
          // Read the setup status afresh: onboarding has just changed it.
          void controller.run();
        }}
      />
    );
  }
  return (
    <ChatEnvironmentContext.Provider value={chatEnvironment}>
      <Workspace
        client={state.client}
        setup={state.status}
        onRerunOnboarding={() => {
          setRerunOnboarding(true);
          // The wizard starts from what the kernel says now, not from what it said at boot:
          // "Continuar" would otherwise write old values over newer ones.
          void controller.run();
        }}
      />
    </ChatEnvironmentContext.Provider>
  );
}

/** The workspace on a machine reached through the central relay; onboarding goes back to the picker. */
function RemoteWorkspace(client: KernelClient, setup: SetupStatus, onLeave: () => void) {
  return (
    <ChatEnvironmentContext.Provider value={chatEnvironment}>
      <Workspace client={client} setup={setup} onRerunOnboarding={onLeave} />
    </ChatEnvironmentContext.Provider>
  );
}

export function App() {
  const [controller] = useState(() => new BootController({ bridge: activeBridge() }));
  if (!inDesktopHost()) {
    return (
      <Suspense fallback={<BootLayout status="Kelo Code" />}>
        <MachinePicker renderWorkspace={RemoteWorkspace} />
      </Suspense>
    );
  }
  return <DesktopRoot controller={controller} chatId={popoutChatId()} />;
}

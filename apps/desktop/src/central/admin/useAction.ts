// One running action at a time for a modal: `busy` while it runs; a failure becomes an error toast
// with the service's message and the modal stays as it was, with what the user typed.
import { useCallback, useRef, useState } from "react";
import { showToast } from "../../ui/toast";

export function message(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function useAction(): { busy: boolean; run: (action: () => Promise<void>) => Promise<boolean> } {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (action: () => Promise<void>) => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    try {
      await action();
      return true;
    } catch (e) {
      showToast(message(e), "err");
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return { busy, run };
}

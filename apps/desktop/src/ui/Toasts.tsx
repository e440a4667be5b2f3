// The toasts on screen: each lives 4200 ms from when it was raised.
import { useEffect, useState } from "react";
import { subscribeToasts, TOAST_LIFETIME_MS, type Toast } from "./toast";
import "./toasts.css";

/** Shows the page's toasts while mounted; each lives 4200 ms. */
export function useToasts(): Toast[] {
  const [toasts, setToasts] = useState<Toast[]>([]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const stop = subscribeToasts((toast) => {
      setToasts((list) => [...list, toast]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setToasts((list) => list.filter((x) => x.id !== toast.id));
      }, TOAST_LIFETIME_MS);
      timers.add(timer);
    });
    return () => {
      stop();
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);
  return toasts;
}

/**
 * The toasts in a container that is always there, even empty: a live region that appears together
 * with its text is often not read out, one that was already there is.
 */
export function ToastList({ toasts }: { toasts: readonly Toast[] }) {
  return (
    <div className="toast-stack" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={toast.kind === "err" ? "toast toast-err" : "toast"} role={toast.kind === "err" ? "alert" : "status"} data-testid="toast">
          {toast.msg}
        </div>
      ))}
    </div>
  );
}

/** A toast display for screens that have no floating layer of their own (onboarding). */
export function ToastDisplay() {
  const toasts = useToasts();
  return (
    <div className="floating-layer">
      <ToastList toasts={toasts} />
    </div>
  );
}

// The page-wide toast queue. Anything may raise a toast; displays subscribe to show them. A toast
// raised while no display is mounted is dropped: nobody would see it.

export type ToastKind = "info" | "err";

export interface Toast {
  id: number;
  msg: string;
  kind: ToastKind;
}

export const TOAST_LIFETIME_MS = 4200;

type Subscriber = (toast: Toast) => void;

const subscribers = new Set<Subscriber>();
let counter = 0;

export function showToast(msg: string, kind: ToastKind = "info"): void {
  const toast: Toast = { id: ++counter, msg, kind };
  for (const s of [...subscribers]) s(toast);
}

/** Registers a display; returns the function that unregisters it. */
export function subscribeToasts(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

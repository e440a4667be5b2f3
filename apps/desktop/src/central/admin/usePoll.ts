// Loads something at once and again every `intervalMs` while mounted (and paused), keeping the
// last good answer when a later load fails. Only the newest load may change what is shown, so a
// slow answer never overwrites a fresher one.
import { useCallback, useEffect, useRef, useState } from "react";

export interface Poll<T> {
  data: T | null;
  /** The message of the last load when it failed; null once one succeeds. */
  error: string | null;
  reload: () => void;
}

export function usePoll<T>(load: () => Promise<T>, intervalMs: number, paused = false): Poll<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const loader = useRef(load);
  loader.current = load;

  const reload = useCallback(() => {
    const seq = ++latest.current;
    loader.current().then(
      (value) => {
        if (seq !== latest.current) return;
        setData(value);
        setError(null);
      },
      (e: unknown) => {
        if (seq !== latest.current) return;
        setError(e instanceof Error ? e.message : String(e));
      },
    );
  }, []);

  useEffect(() => {
    if (paused) return;
    const answers = latest;
    reload();
    const timer = setInterval(reload, intervalMs);
    return () => {
      clearInterval(timer);
      // Answers of a poll that stopped are nobody's business any more.
      answers.current++;
    };
  }, [reload, intervalMs, paused]);

  return { data, error, reload };
}

// @vitest-environment jsdom
import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePoll } from "./usePoll";

/** Loads whose answers the test releases, in any order. */
function loads() {
  const pending: { resolve: (v: string) => void; reject: (e: Error) => void }[] = [];
  const load = () => new Promise<string>((resolve, reject) => pending.push({ resolve, reject }));
  return { load, pending };
}

describe("usePoll", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("loads at once and on every interval, keeping the last good answer through a failure", async () => {
    const { load, pending } = loads();
    const { result } = renderHook(() => usePoll(load, 20_000));
    expect(pending).toHaveLength(1);
    await act(async () => pending[0].resolve("uno"));
    expect(result.current).toMatchObject({ data: "uno", error: null });

    await act(async () => vi.advanceTimersByTime(20_000));
    expect(pending).toHaveLength(2);
    await act(async () => pending[1].reject(new Error("caído")));
    expect(result.current).toMatchObject({ data: "uno", error: "caído" });

    await act(async () => vi.advanceTimersByTime(20_000));
    await act(async () => pending[2].resolve("dos"));
    expect(result.current).toMatchObject({ data: "dos", error: null });
  });

  it("lets only the newest load change what is shown", async () => {
    const { load, pending } = loads();
    const { result } = renderHook(() => usePoll(load, 20_000));
    act(() => result.current.reload());
    await act(async () => pending[1].resolve("nuevo"));
    await act(async () => pending[0].resolve("viejo"));
    expect(result.current.data).toBe("nuevo");
  });

  it("stops while paused and loads again when resumed", async () => {
    const { load, pending } = loads();
    const { rerender } = renderHook(({ paused }) => usePoll(load, 1000, paused), { initialProps: { paused: false } });
    rerender({ paused: true });
    await act(async () => vi.advanceTimersByTime(5000));
    expect(pending).toHaveLength(1);
    rerender({ paused: false });
    expect(pending).toHaveLength(2);
  });
});

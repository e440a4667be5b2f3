// What an end-to-end suite needs from the machine, and what a missing piece does. By hand, a suite
// skips with the reason printed; under the project's test script (K27_E2E_STRICT=1) the same
// reason fails it, so a stage cannot go green by running nothing.
import { describe, it, type TestContext } from "vitest";
import { CHROMIUM, haveChromium } from "./browser";
import { findKernelBinary } from "./paths";

export const strict = process.env.K27_E2E_STRICT === "1";

/** The first reason given, or null when every prerequisite is there. */
export function firstMissing(...reasons: (string | null)[]): string | null {
  return reasons.find((r) => r !== null) ?? null;
}

export function chromiumMissing(): string | null {
  return haveChromium() ? null : `no Chromium at ${CHROMIUM} (Debian package chromium, or set K27_CHROMIUM)`;
}

export function kernelMissing(): string | null {
  if (findKernelBinary()) return null;
  const fromEnv = process.env.K27_KERNEL_BIN;
  return fromEnv
    ? `K27_KERNEL_BIN names no file (${fromEnv})`
    : "the kernel is not built (cmake --build <dir> --target k27-kernel, or set K27_KERNEL_BIN)";
}

/** `describe`, unless `missing` names a reason: then a printed skip, or a failure when strict. */
export function describeNeeding(name: string, missing: string | null, body: () => void): void {
  if (missing === null) {
    describe(name, body);
  } else if (strict) {
    describe(name, () => {
      it("has what it needs to run", () => {
        throw new Error(`cannot run: ${missing}`);
      });
    });
  } else {
    console.warn(`skipping "${name}": ${missing}`);
    describe.skip(name, body);
  }
}

/** Inside a test: goes on when `missing` is null, else skips with the reason, or fails when strict. */
export function requireOrSkip(ctx: TestContext, missing: string | null): void {
  if (missing === null) return;
  if (strict) throw new Error(`cannot run: ${missing}`);
  console.warn(`skipping "${ctx.task.name}": ${missing}`);
  ctx.skip(missing);
}

// Where things are, relative to this checkout; nothing here names a path of one machine.
import { existsSync, readdirSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const DESKTOP_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const REPO_ROOT = resolve(DESKTOP_DIR, "../..");
export const DIST_DIR = join(DESKTOP_DIR, "dist");

/**
 * The reference kernel to test against: $K27_KERNEL_BIN, else the newest `bin/k27-kernel` among
 * the build directories of the checkout (build/, build-*), else null.
 */
export function findKernelBinary(): string | null {
  const fromEnv = process.env.K27_KERNEL_BIN;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  const candidates = readdirSync(REPO_ROOT)
    .filter((name) => name === "build" || name.startsWith("build-"))
    .map((name) => join(REPO_ROOT, name, "bin", "k27-kernel"))
    .filter((p) => existsSync(p));
  candidates.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return candidates[0] ?? null;
}

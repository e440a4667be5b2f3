// Where things are, relative to this checkout; nothing here names a path of one machine.
import { existsSync, readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const DESKTOP_DIR = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const REPO_ROOT = resolve(DESKTOP_DIR, "../..");
export const DIST_DIR = join(DESKTOP_DIR, "dist");

/**
 * The reference kernel to test against: $K27_KERNEL_BIN, else build/bin/k27-kernel (what the
 * project's build makes), else the newest one in another build directory (build-*), else null.
 */
export function findKernelBinary(): string | null {
  const fromEnv = process.env.K27_KERNEL_BIN;
  if (fromEnv) return existsSync(fromEnv) ? fromEnv : null;
  const main = join(REPO_ROOT, "build", "bin", "k27-kernel");
  if (existsSync(main)) return main;
  const candidates = readdirSync(REPO_ROOT)
    .filter((name) => name.startsWith("build-"))
    .map((name) => join(REPO_ROOT, name, "bin", "k27-kernel"))
    .filter((p) => existsSync(p));
  candidates.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return candidates[0] ?? null;
}

/**
 * Removes a temporary folder. A process just told to stop (a kernel, a web view) may still be
 * writing into it, so emptying it is retried for a moment instead of failing the suite.
 */
export function removeTree(dir: string): void {
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Git repositories made at test time and published as bare repositories under one folder, which
// the kernel takes as its GitHub base (file://…): owner/name resolves to <base>/owner/name.git.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export interface RepoBase {
  /** The file:// URL to give the kernel as `githubBase`. */
  url: string;
  /** Commits `files` (path → text) to owner/name and publishes it; later calls add commits. */
  publish(repo: string, files: Record<string, string>): void;
  dispose(): void;
}

export function gitMissing(): string | null {
  try {
    execFileSync("git", ["--version"], { stdio: "ignore" });
    return null;
  } catch {
    return "git is not installed (sudo ./scripts/setup installs it)";
  }
}

export function makeRepoBase(): RepoBase {
  const root = mkdtempSync(join(tmpdir(), "k27-e2e-repos-"));
  const bare = join(root, "base");
  const trees = join(root, "trees");
  const git = (cwd: string, ...args: string[]) => execFileSync("git", args, { cwd, stdio: "ignore" });
  return {
    url: `file://${bare}`,
    publish(repo, files) {
      const tree = join(trees, repo);
      mkdirSync(tree, { recursive: true });
      git(tree, "init", "-q", "-b", "main");
      for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(tree, path)), { recursive: true });
        writeFileSync(join(tree, path), text);
      }
      git(tree, "add", "-A");
      git(tree, "-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m", "c");
      const target = join(bare, `${repo}.git`);
      rmSync(target, { recursive: true, force: true });
      mkdirSync(dirname(target), { recursive: true });
      git(root, "clone", "-q", "--bare", tree, target);
    },
    dispose() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

#!/usr/bin/env bash
# Builds the kernel and the benchmark in Release into build-bench/ and runs it once.
# Usage: bench/plugin-review/run.sh [files] [megabytes]   (default 2000 files, 20 MB)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DK27_BUILD_HOST=OFF >/dev/null
fi
cmake --build "$build" --target k27-kernel k27_bench_plugin_review --parallel "$(nproc)" >/dev/null
"$build/bench/plugin-review/k27_bench_plugin_review" "$@"

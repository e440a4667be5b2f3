#!/usr/bin/env bash
# Builds the kernel, the central and the benchmark in Release into build-bench/ and runs it once.
# Usage: bench/relay/run.sh [pieces-per-turn]   (default 5000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DK27_BUILD_HOST=OFF >/dev/null
fi
cmake --build "$build" --target k27-kernel k27-central k27_bench_relay --parallel "$(nproc)" >/dev/null
"$build/bench/relay/k27_bench_relay" "$@"

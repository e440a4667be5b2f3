#!/usr/bin/env bash
# Builds the demonstration agent and the benchmark in Release into build-bench/ and runs it once.
# Usage: bench/acp/run.sh [pieces]   (default 5000)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-bench"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DK27_BUILD_HOST=OFF >/dev/null
fi
cmake --build "$build" --target k27-demo-agent k27_bench_acp --parallel "$(nproc)" >/dev/null
"$build/bench/acp/k27_bench_acp" "${1:-5000}" "$build/bin/k27-demo-agent"

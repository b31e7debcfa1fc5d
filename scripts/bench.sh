#!/usr/bin/env bash
# Builds the release preset and runs every benchmark (figures go to build/release/bench-results).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
out=build/release/bench-results
mkdir -p "$out"
# A private PostgreSQL for the service's database benchmarks (PARLORA_BENCH_POSTGRES_URL).
source "$here/scripts/test-backends.sh"
trap parlora_stop_test_backends EXIT
parlora_start_test_backends
if [ -n "${PARLORA_TEST_POSTGRES_URL:-}" ]; then export PARLORA_BENCH_POSTGRES_URL="$PARLORA_TEST_POSTGRES_URL"; fi
for b in $(find build/release/bench -type f -executable -name 'bench_*' | sort); do
  name=$(basename "$b")
  echo "== $name"
  "$b" --benchmark_out="$out/$name.json" --benchmark_out_format=json | tee "$out/$name.txt"
done

#!/usr/bin/env bash
# Builds the normal preset and runs every benchmark, printing its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
for bench in build/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done

#!/usr/bin/env bash
# Runs the device message fuzzer for longer (default 10 minutes), keeping what it finds in the
# build's corpus. A crash leaves its input in the current folder and fails the run.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
bash scripts/build.sh default >/dev/null
mkdir -p build/tests/fuzz-corpus
exec build/tests/device_message_fuzz -max_total_time="$seconds" -print_final_stats=1 \
  build/tests/fuzz-corpus tests/fuzz/corpus

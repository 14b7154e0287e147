#!/usr/bin/env bash
# Runs a fuzz target for longer (default 10 minutes), keeping what it finds in the build's
# corpus. A crash leaves its input in the current folder and fails the run.
#   scripts/fuzz.sh [seconds] [device|sip]
#     device   what devices send, through the controller's handler into a store (the default)
#     sip      SIP messages and their session descriptions, as the SIP agent reads them
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
target="${2:-device}"
case "$target" in
  device) fuzzer=device_message_fuzz found=fuzz-corpus seeds=corpus dict=device_messages.dict ;;
  sip) fuzzer=sip_message_fuzz found=fuzz-corpus-sip seeds=sip-corpus dict=sip_messages.dict ;;
  *) echo "usage: scripts/fuzz.sh [seconds] [device|sip]" >&2; exit 2 ;;
esac
cmake --preset default >/dev/null
cmake --build build --target "$fuzzer"
mkdir -p "build/tests/$found"
exec "build/tests/$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -dict="tests/fuzz/$dict" "build/tests/$found" "tests/fuzz/$seeds"

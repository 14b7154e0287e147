#!/usr/bin/env bash
# Runs the tests of a build folder inside the private network namespace made by test.sh:
# loopback up, with a multicast route over it for device discovery.
set -euo pipefail
dir="$1"
shift
ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1 2>/dev/null || true
# Sanitizer builds: stop at the first fault, and ignore what system libraries keep for good.
here="$(cd "$(dirname "$0")/.." && pwd)"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300 "$@"

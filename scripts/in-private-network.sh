#!/usr/bin/env bash
# Runs the tests of a build folder inside the private network namespace made by test.sh:
# loopback up, with a multicast route over it for device discovery.
set -euo pipefail
dir="$1"
ip link set lo up
ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300

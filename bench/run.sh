#!/usr/bin/env bash
# Builds the normal preset and runs every benchmark in one go, each beside its anchor where it has
# one (a plain gst-launch-1.0 loop for voice, mpv for video), and ends with the lines that carry a
# target, so one run shows each target against its figure.
#   bench/run.sh
# The scan benchmark runs in a private network namespace: its devices live on loopback addresses.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
out=$(mktemp /tmp/tovan-bench-XXXXXX)
trap 'rm -f "$out"' EXIT
{
  echo "== store_refresh_bench"
  build/bench/store_refresh_bench
  echo "== pg_store_bench (the shared store at 100,000 devices; two desks)"
  unshare --net -- bash -c 'ip link set lo up; build/bench/pg_store_bench 100000'
  echo "== scan_bench"
  unshare --net -- bash -c 'ip link set lo up; ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo src 127.0.0.1; build/bench/scan_bench 50000 2000'
  echo "== scan_bench on the shared store"
  unshare --net -- bash -c 'ip link set lo up; ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo src 127.0.0.1; build/bench/scan_bench 10000 1000 shared'
  echo "== talk_latency_bench"
  unshare --net -- bash -c 'ip link set lo up; build/bench/talk_latency_bench 20' |
      grep -v '^mediaengine \|^ *$'
  echo "== call_setup_bench"
  unshare --net -- bash -c 'ip link set lo up; build/bench/call_setup_bench 10' |
      grep -v '^mediaengine \|^ *$'
  echo "== ring_bench (through the site kit's Kamailio, beside a direct call)"
  unshare --net -- bash -c 'ip link set lo up; build/bench/ring_bench 50' |
      grep -E '^(a door|an answer|through|ring_bench)'
  echo "== call_window_stall_bench"
  unshare --net -- bash -c 'ip link set lo up; build/bench/call_window_stall_bench 20' |
      grep -v '^mediaengine \|^ *$'
  echo "== video_bench (16 tiles against 16 mpv windows)"
  bash bench/video_bench.sh 30
  echo "== tile_recovery_bench"
  unshare --net -- python3 bench/tile_recovery_bench.py build/stage 10
  echo "== devsim_viewers_bench"
  unshare --net -- python3 bench/devsim_viewers_bench.py build/stage 100
  echo "== tile_delay_bench (a tile against mpv on the same stream)"
  unshare --net -- python3 bench/tile_delay_bench.py build/stage --seconds 30
} 2>&1 | tee "$out"
echo
echo "== targets"
grep -i 'target' "$out" || true

#!/usr/bin/env bash
# Builds the normal preset and runs every benchmark, printing its figures. The scan benchmark
# runs in a private network namespace: its thousands of devices live on loopback addresses.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
echo "== store_refresh_bench"
build/bench/store_refresh_bench
echo "== scan_bench"
unshare --net -- bash -c 'ip link set lo up; ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo src 127.0.0.1; build/bench/scan_bench 10000 1000'
echo "== talk_latency_bench"
unshare --net -- bash -c 'ip link set lo up; build/bench/talk_latency_bench 10' |
    grep -v '^mediaengine \|^ *$'
echo "== call_setup_bench"
unshare --net -- bash -c 'ip link set lo up; build/bench/call_setup_bench 10' |
    grep -v '^mediaengine \|^ *$'
echo "== call_window_stall_bench"
unshare --net -- bash -c 'ip link set lo up; build/bench/call_window_stall_bench 20' |
    grep -v '^mediaengine \|^ *$'
echo "== video_bench (16 tiles against 16 mpv windows)"
bash bench/video_bench.sh 30
echo "== tile_recovery_bench"
unshare --net -- python3 bench/tile_recovery_bench.py build/stage 10
echo "== tile_delay_bench (a tile against mpv on the same stream)"
unshare --net -- python3 bench/tile_delay_bench.py build/stage --seconds 30

#!/usr/bin/env bash
# Sixteen tiles playing sixteen simulated 640x480 streams: CPU and memory of the console beside
# sixteen mpv players of the same streams (low-latency settings), measured in the same run, and
# the time from start to the first picture in every tile. Runs in a private network namespace
# under its own Xvfb.   bench/video_bench.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
if [ -z "${TOVAN_BENCH_INSIDE:-}" ]; then
  bash scripts/build.sh default >/dev/null
  exec unshare --net -- env TOVAN_BENCH_INSIDE=1 bash "$0" "$seconds"
fi
ip link set lo up; ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1

work=$(mktemp -d /tmp/tovan-video-bench-XXXXXX)
cp -a build/stage "$work/stage"
stage="$work/stage"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb :91 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
export DISPLAY=:91
sleep 1
openbox >/dev/null 2>&1 & pids+=($!)

devices=()
sql="BEGIN;"
for i in $(seq 1 16); do
  ip="127.0.2.$i"
  devices+=(--device "ip=$ip,type=door,name=Door $i")
  sql+="insert into Devices(Type,IP,MAC,LocalName,IsShowView) values(0,'$ip','MAC$i','Door $i',1);"
done
sqlite3 "$stage/DB/Tovan.db" "$sql COMMIT;"
printf '[GENERAL]\nViewCount=16\n' > "$stage/config/System/system.ini"
"$stage/tovan-devsim" --no-stdin --video-size 640x480 "${devices[@]}" >/dev/null 2>&1 & pids+=($!)
sleep 2

# CPU seconds (user + system) and resident memory of a set of processes, over the run.
cpu_of() { local total=0; for p in "$@"; do
    read -r -a f < "/proc/$p/stat"; total=$((total + f[13] + f[14])); done; echo "$total"; }
rss_of() { local total=0; for p in "$@"; do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status"))); done; echo "$total"; }
measure() {  # name pids...
  local name=$1; shift
  local before; before=$(cpu_of "$@")
  sleep "$seconds"
  local after; after=$(cpu_of "$@")
  local ticks; ticks=$(getconf CLK_TCK)
  printf '  %-22s CPU %5.1f%% of one core   memory %6d MB\n' "$name" \
    "$(echo "($after - $before) * 100 / $ticks / $seconds" | bc -l)" "$(( $(rss_of "$@") / 1024 ))"
}

echo "sixteen 640x480 streams for $seconds s"
"$stage/tovan-logview" --port 106 > "$work/log.txt" 2>/dev/null & pids+=($!)
(cd "$stage" && TOVAN_LOCAL_ADDRESS=127.0.0.1 ./tovan >/dev/null 2>&1) & console=$!
pids+=($console)
sleep 10
console_pid=$(pgrep -x tovan | head -1)
measure "console (16 tiles)" "$console_pid"
echo "  (the simulator encoding them: $(ps -o %cpu= -C tovan-devsim | head -1)% of one core on average)"
frames=$(grep -c "Retry to play" "$work/log.txt" || true)
echo "  watchdog restarts        $frames"
first=$(grep -c "first picture" "$work/log.txt" || true)
slowest=$(grep -o "first picture [0-9]* ms" "$work/log.txt" | awk '{print $3}' | sort -n | tail -1)
echo "  tiles with a picture     $first of 16; the last first picture ${slowest:-?} ms after opening"
kill "$console_pid" 2>/dev/null || true; wait "$console" 2>/dev/null || true
sleep 2

if command -v mpv >/dev/null; then
  mpvs=()
  for i in $(seq 1 16); do
    mpv --really-quiet --no-audio --profile=low-latency --untimed --geometry=480x270 \
      "rtsp://127.0.2.$i/live/ch00" >/dev/null 2>&1 & mpvs+=($!); pids+=($!)
  done
  sleep 10
  measure "16 mpv players" "${mpvs[@]}"
else
  echo "  mpv is not installed: no comparison"
fi

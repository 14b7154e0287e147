#!/usr/bin/env bash
# Sixteen tiles of one shared 640x480/25 H.264 stream from the simulator: CPU and memory of the
# console, its memory growth over the run, and the same for sixteen mpv windows
# (--profile=low-latency --vo=x11) on the same stream in the same run, with the ratio. Runs in a
# private network namespace under an Xvfb display of its own.
#   bench/video_bench.sh [seconds] [console-only]   (default 60; console-only skips mpv, for
#   a long memory run; runs of two minutes or more print the console's memory every minute)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
only="${2:-}"
if [ -z "${TOVAN_BENCH_INSIDE:-}" ]; then
  bash scripts/build.sh default >/dev/null
  exec unshare --net -- env TOVAN_BENCH_INSIDE=1 bash "$0" "$seconds" "$only"
fi
ip link set lo up; ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo src 127.0.0.1

work=$(mktemp -d /tmp/tovan-video-bench-XXXXXX)
cp -a build/stage "$work/stage"
stage="$work/stage"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1

# One door; sixteen rows showing it, so every tile plays the same shared stream.
rm -f "$stage"/DB/Tovan.db*
sqlite3 "$stage/DB/Tovan.db" < res/db/schema.sql
sql="BEGIN;"
for i in $(seq 1 16); do
  sql+="insert into Devices(Type,IP,MAC,LocalName,IsShowView) values(0,'127.0.2.1','M$i','Door $i',1);"
done
sqlite3 "$stage/DB/Tovan.db" "$sql COMMIT;"
printf '[GENERAL]\nViewCount=16\n' > "$stage/config/System/system.ini"
"$stage/tovan-devsim" --no-stdin --video-size 640x480 --device "ip=127.0.2.1,type=door,name=Door" \
  >/dev/null 2>&1 & pids+=($!)
sleep 2

cpu_of() { local total=0; for p in "$@"; do
    read -r -a f < "/proc/$p/stat"; total=$((total + f[13] + f[14])); done; echo "$total"; }
rss_of() { local total=0; for p in "$@"; do
    total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status"))); done; echo "$total"; }
ticks=$(getconf CLK_TCK)
measure() {  # pids...: prints CPU-s over the run, memory at its start and end (kB)
  local before rss0 after rss1 left=$seconds; before=$(cpu_of "$@"); rss0=$(rss_of "$@")
  while [ "$left" -ge 120 ]; do
    sleep 60; left=$((left - 60))
    echo "    after $((seconds - left)) s: memory $(($(rss_of "$@") / 1024)) MB" >&2
  done
  sleep "$left"
  after=$(cpu_of "$@"); rss1=$(rss_of "$@")
  echo "$(echo "($after - $before) / $ticks" | bc -l) $rss0 $rss1"
}

echo "sixteen tiles of one shared 640x480 stream, $seconds s"
(cd "$stage" && exec ./tovan >"$work/console.txt" 2>&1) & console=$!
pids+=($console)
sleep 10
read -r c_cpu c_rss0 c_rss1 < <(measure "$console")
printf '  console      %6.1f CPU-s  memory %5d MB  growth %+5d MB\n' "$c_cpu" \
  $((c_rss0 / 1024)) $(((c_rss1 - c_rss0) / 1024))
kill "$console" 2>/dev/null || true; wait "$console" 2>/dev/null || true
[ "$only" = console-only ] && exit 0
sleep 2

mpvs=()
for i in $(seq 0 15); do
  mpv --really-quiet --no-audio --profile=low-latency --vo=x11 \
    --geometry=480x270+$((i % 4 * 480))+$((i / 4 * 270)) rtsp://127.0.2.1/live/ch00 \
    >/dev/null 2>&1 & mpvs+=($!); pids+=($!)
done
sleep 10
read -r m_cpu m_rss0 m_rss1 < <(measure "${mpvs[@]}")
printf '  16 mpv       %6.1f CPU-s  memory %5d MB  growth %+5d MB\n' "$m_cpu" \
  $((m_rss0 / 1024)) $(((m_rss1 - m_rss0) / 1024))
printf '  console / mpv: CPU %.2fx (target 0.5x), memory %.2fx (target 0.25x)\n' \
  "$(echo "$c_cpu / $m_cpu" | bc -l)" "$(echo "$c_rss1 / $m_rss1" | bc -l)"

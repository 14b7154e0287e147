#!/usr/bin/env bash
# Sets up, builds and starts the console from its staged folder.
#   --logview   also print the console's log to this terminal (tovan-logview)
#   --devsim    try it without hardware: the console and a few simulated devices (door phones
#               with video, an indoor monitor) run together in a private network namespace,
#               so the scan, the tiles and the device list have something to show
set -euo pipefail
cd "$(dirname "$0")/.."
logview=0
devsim=0
for arg in "$@"; do
  case "$arg" in
    --logview) logview=1 ;;
    --devsim) devsim=1 ;;
    *) echo "usage: scripts/run.sh [--logview] [--devsim]" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh
bash scripts/build.sh default
stage="$PWD/build/stage"

if [ "$devsim" = 1 ] && [ -z "${TOVAN_IN_NAMESPACE:-}" ]; then
  # X clients reach the display through its socket file, which the namespace still sees.
  exec unshare --net -- env TOVAN_IN_NAMESPACE=1 bash "$0" "$@"
fi

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
if [ "$devsim" = 1 ]; then
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo src 127.0.0.1
  export TOVAN_LOCAL_ADDRESS=127.0.0.1
  "$stage/tovan-devsim" --no-stdin \
    --device 'ip=127.0.0.2,type=door,mac=0C:11:05:00:00:02,name=Front door' \
    --device 'ip=127.0.0.3,type=door,mac=0C:11:05:00:00:03,name=Garage gate' \
    --device 'ip=127.0.0.4,type=indoor,mac=0C:11:05:00:00:04,name=Flat 12' \
    --device 'ip=127.0.0.5,type=management,mac=0C:11:05:00:00:05,name=Guard room' &
  pids+=($!)
fi
if [ "$logview" = 1 ]; then
  "$stage/tovan-logview" &
  pids+=($!)
fi
cd "$stage"
./tovan

#!/usr/bin/env bash
# Sets up, builds and starts the console from its staged folder.
#   --logview   also print the console's log to this terminal (tovan-logview)
#   --devsim    try it without hardware: the console runs in a private network namespace
#               with one network card on a simulated site LAN (10.77.0.0/24, private to the
#               namespaces), where a few simulated devices (door phones with video, an indoor
#               monitor, a management unit) answer the scan, stream and open doors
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
  # This namespace plays the PC with one network card (10.77.0.1) on a site LAN whose devices
  # live in a namespace of their own, as they would on their own hosts: the console finds
  # its address as it does on a real site.
  lan=$(bash scripts/lan-site.sh lan0 10.77.0.1/24 10.77.0.2 10.77.0.3 10.77.0.4 10.77.0.5)
  pids+=("$lan")
  nsenter --net="/proc/$lan/ns/net" -- "$stage/tovan-devsim" --no-stdin \
    --interface 10.77.0.2 --console 10.77.0.1 \
    --device 'ip=10.77.0.2,type=door,mac=0C:11:05:00:00:02,name=Front door' \
    --device 'ip=10.77.0.3,type=door,mac=0C:11:05:00:00:03,name=Garage gate' \
    --device 'ip=10.77.0.4,type=indoor,mac=0C:11:05:00:00:04,name=Flat 12' \
    --device 'ip=10.77.0.5,type=management,mac=0C:11:05:00:00:05,name=Guard room' &
  pids+=($!)
fi
if [ "$logview" = 1 ]; then
  "$stage/tovan-logview" &
  pids+=($!)
fi
cd "$stage"
./tovan

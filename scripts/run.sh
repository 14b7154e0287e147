#!/usr/bin/env bash
# Sets up, builds and starts the console from its staged folder.
#   --logview   also start tovan-logview, printing the console's log to this terminal
set -euo pipefail
cd "$(dirname "$0")/.."
logview=0
for arg in "$@"; do
  case "$arg" in
    --logview) logview=1 ;;
    *) echo "usage: scripts/run.sh [--logview]" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh
bash scripts/build.sh default
cd build/stage
if [ "$logview" = 1 ]; then
  ./tovan-logview &
  trap 'kill $! 2>/dev/null || true' EXIT
fi
./tovan

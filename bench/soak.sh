#!/usr/bin/env bash
# The console under normal use and hostile traffic for a while (default 30 minutes), in a private
# network namespace under a display of its own: descriptors, memory and threads every minute, and
# whether any grew.
#   bench/soak.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default >/dev/null
exec unshare --net -- python3 bench/soak.py build/stage "${1:-30}"

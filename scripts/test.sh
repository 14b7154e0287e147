#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, window and end-to-end) in a private network
# namespace, so fixed ports are free and nothing leaves the machine.
#   scripts/test.sh [preset]   preset: default (normal), asan or tsan
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/setup.sh
bash scripts/check-tree.sh
bash scripts/build.sh "$preset"
dir=build
[ "$preset" = default ] || dir="build-$preset"
# The thread sanitizer sees only what was built with it: Qt's and GStreamer's own locking is
# invisible to it, so it checks the libraries without windows (controller, log, store, device
# socket, SIP agent, call control) and leaves out the windows and the media engine's pipelines.
# The package is built from the normal build only: a sanitizer build's programs need their
# runtime and are not what users install.
filter=()
[ "$preset" = asan ] && filter=(-LE "package")
[ "$preset" = tsan ] && filter=(-LE "window|e2e|gstreamer|package")
exec unshare --net -- bash scripts/in-private-network.sh "$dir" "${filter[@]}"

#!/usr/bin/env bash
# Configures and builds a preset (default: the normal build) and stages the program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

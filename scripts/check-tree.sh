#!/usr/bin/env bash
# The tree's own rules, checked before anything is built: layers point one way, and every C++
# file is formatted with the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 scripts/check-layers.py
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
unformatted=$(printf '%s\n' $files | xargs -P 2 -n 40 clang-format --dry-run -Werror 2>&1 |
  grep -oE '^[^: ]+\.(cpp|h):' | tr -d : | sort -u || true)
if [ -n "$unformatted" ]; then
  echo "not formatted with .clang-format (run clang-format -i on them):"
  echo "$unformatted"
  exit 1
fi
echo "format: every C++ file follows .clang-format"

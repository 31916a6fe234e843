#!/usr/bin/env bash
# Runs the page's tests (every ui/tests/*.test.mjs) with node's test runner; the page ones drive
# Debian's Chromium headless, so no display is needed. Needs scripts/install-deps.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f ui/tests/node_modules/playwright-core/package.json ]; then
  echo "test-page.sh: ui/tests/node_modules is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi

shopt -s nullglob
tests=(ui/tests/*.test.mjs)
if [ ${#tests[@]} -eq 0 ]; then
  echo "test-page.sh: no ui/tests/*.test.mjs found" >&2
  exit 1
fi
exec node --test --test-reporter=spec "${tests[@]}"

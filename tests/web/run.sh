#!/usr/bin/env bash
# Runs the browser tests: the search page in Debian's Chromium, driven by
# playwright-core, against the program's browser shell on temporary trees.
# Usage: tests/web/run.sh [BINARY]   (default: build/sizemole)
# Installs the locked npm packages first when node_modules is missing or
# older than package-lock.json. Chromium comes from Debian (scripts/deps.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=$(realpath "${1:-$here/../../build/sizemole}")
[ -x "$binary" ] || { echo "run.sh: no program at $binary" >&2; exit 2; }
[ -x /usr/bin/chromium ] || { echo "run.sh: /usr/bin/chromium is missing (scripts/deps.sh installs it)" >&2; exit 2; }

cd "$here"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
SIZEMOLE=$binary exec node --test --test-concurrency=1 format.test.mjs page.test.mjs results.test.mjs search.test.mjs secret.test.mjs report.test.mjs options.test.mjs trash.test.mjs

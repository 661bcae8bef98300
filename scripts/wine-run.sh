#!/usr/bin/env bash
# Runs a Windows program under Wine with the Wine prefix of the build
# directory it was built in (WINEPREFIX, when set, wins), quietly.
# Usage: scripts/wine-run.sh PROGRAM.exe [arguments...]
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  # The build directory is the nearest one above the program with a CMakeCache.txt.
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run.sh: $1 is not inside a build directory" >&2; exit 127; }
  export WINEPREFIX="$dir/wineprefix"
fi
# The prefix's user folders (Desktop, Documents, ...) link to $HOME when it
# is made: an empty home of its own keeps a scan of C:\ inside the prefix.
mkdir -p "$WINEPREFIX-home"
export HOME="$WINEPREFIX-home"
# Times print alike on every machine unless a zone is asked for.
export TZ=${TZ:-UTC}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer at the prefix's first start, and no Linux browser
# started on behalf of a test (the desktop face opens its page in one).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winebrowser.exe=d}
exec /usr/lib/wine/wine64 "$@"

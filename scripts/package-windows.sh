#!/usr/bin/env bash
# Builds the Windows installer and the portable zip from a mingw-w64 build:
#   OUT_DIR/sizemole-<version>-setup.exe        NSIS (Debian's makensis):
#       per-user install, no administrator rights; /S for a silent one
#   OUT_DIR/sizemole-<version>-windows-x64.zip  sizemole.exe, README.txt,
#       LICENSE.txt and THIRD-PARTY-NOTICES.txt
# Usage: scripts/package-windows.sh [OUT_DIR] [BUILD_DIR]
#   OUT_DIR defaults to dist; BUILD_DIR to build-windows-release. A build
#   directory that is not configured yet is made by scripts/build-windows.sh;
#   in one that is, sizemole.exe is brought up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist}
build=${2:-build-windows-release}
scripts/deps.sh --windows --package
if [ -f "$build/CMakeCache.txt" ]; then
  ninja -C "$build" sizemole >/dev/null
else
  scripts/build-windows.sh "$build" >/dev/null
fi

version=$(sed -n 's/^project(sizemole VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# One time for every file in the zip, so that the same tree packs the same.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)}

files=$(mktemp -d "${TMPDIR:-/tmp}/sizemole-windows-XXXXXX")
trap 'rm -rf "$files"' EXIT
cp "$build/sizemole.exe" "$files/"
# Text files with Windows line ends, so that every editor shows their lines.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
crlf README.md "$files/README.txt"
crlf LICENSE "$files/LICENSE.txt"

# sizemole.exe links in code of other projects: their terms, as the Debian
# packages that the build took that code from state them.
notices() {
  local doc=/usr/share/doc
  cat <<'TEXT'
sizemole.exe contains code of the projects below, built into it from
Debian's packages. Their copyright notices and licences follow, as those
packages state them.

The GCC runtime libraries (libstdc++, libgcc) are under the GNU General
Public License version 3 with the GCC Runtime Library Exception 3.1, which
asks nothing of programs built with them.

==> JSON for Modern C++ (Debian package nlohmann-json3-dev)

TEXT
  cat "$doc/nlohmann-json3-dev/copyright"
  printf '\n==> Boost: Beast, Asio and what they use (Debian package libboost1.74-dev)\n\n'
  sed -n '/^License: BSL-1.0$/,/^$/p' "$doc/libboost1.74-dev/copyright"
  printf '==> The mingw-w64 runtime and winpthreads (Debian package mingw-w64-x86-64-dev)\n\n'
  cat "$doc/mingw-w64-x86-64-dev/copyright"
  printf '\n==> Unicode character data (the case mapping and white space tables)\n\n'
  sed -n '/^License: Unicode-DFS-2016$/,$p' debian/copyright
}
notices >"$files/notices"
crlf "$files/notices" "$files/THIRD-PARTY-NOTICES.txt"
rm "$files/notices"
touch -d "@$epoch" "$files"/*

mkdir -p "$out"
out=$(cd "$out" && pwd)
zip=$out/sizemole-$version-windows-x64.zip
rm -f "$zip"
(cd "$files" && TZ=UTC zip -X -q "$zip" sizemole.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)

setup=$out/sizemole-$version-setup.exe
SOURCE_DATE_EPOCH=$epoch makensis -V2 -WX -DVERSION="$version" -DFILES="$files" \
  -DICON="$PWD/$build/sizemole.ico" -DOUTFILE="$setup" packaging/windows/sizemole.nsi

echo "built: $setup"
echo "built: $zip"

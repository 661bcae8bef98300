#!/usr/bin/env bash
# Builds the Debian package sizemole_<version>-<revision>_<arch>.deb with
# Debian's own tools (debian/ and dpkg-buildpackage, debhelper compat 13),
# from a copy of the source tree so that the tree itself stays clean.
# Usage: scripts/package-deb.sh [OUT_DIR]   (default: dist)
#   The copy and the package build live in build-deb/ (BUILD_DIR overrides).
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-dist}
work=${BUILD_DIR:-build-deb}
scripts/deps.sh --package

version=$(sed -n 's/^project(sizemole VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "${package_version%-*}" != "$version" ]; then
  echo "package-deb.sh: debian/changelog is at $package_version, the program at $version" >&2
  exit 1
fi

# The tree as git sees it (tracked files and new ones not ignored), else all
# of it without build folders.
src=$work/sizemole-$version
rm -rf "$work"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./dist --exclude=node_modules -cf - . | tar -xf - -C "$src"
fi

# The release's date for the man page and the files' times (reproducible).
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l debian/changelog -S Timestamp)}
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -b -us -uc)

arch=$(dpkg-architecture -q DEB_HOST_ARCH)
deb=sizemole_${package_version}_$arch.deb
mkdir -p "$out"
cp "$work/$deb" "$out/"
echo "built: $out/$deb"
dpkg-deb -f "$out/$deb" Package Version Depends Recommends

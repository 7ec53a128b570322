#!/usr/bin/env bash
# Builds the Debian package dist/corvanel_<version>_<arch>.deb from a clean
# build (build-package/, with Debian's usual compiler flags) and checks it with
# lintian, which must report no errors and no warnings. Install it with
#   sudo apt install ./dist/corvanel_<version>_<arch>.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANEL_PACKAGE_BUILD:-$root/build-package}"
bash "$root/scripts/setup.sh"

rm -rf "$build"
# Debian's hardening flags; CMake reads no CPPFLAGS, so they join CXXFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
bash "$root/scripts/build.sh" "$build" corvanel corvanel_pageview

mkdir -p "$root/dist"
(cd "$build" && cpack -B "$build/cpack")
deb="$(find "$build/cpack" -maxdepth 1 -name 'corvanel_*.deb' -print -quit)"
cp "$deb" "$root/dist/"
deb="$root/dist/$(basename "$deb")"
# lintian warns when run as root; the warning is not about the package.
lintian --fail-on warning --display-info "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "Package: $deb"

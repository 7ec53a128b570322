#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as $1);
# further arguments name the targets to build (all when none are given).
# It builds with $JOBS jobs, or $CMAKE_BUILD_PARALLEL_LEVEL, or one per core.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
# Let ccache share objects between clones and build folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CORVANEL_CMAKE_ARGS:-} >/dev/null
shift || true
targets=()
for target in "$@"; do targets+=(--target "$target"); done
jobs="${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
cmake --build "$build" -j"$jobs" "${targets[@]}"

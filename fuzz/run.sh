#!/usr/bin/env bash
# Runs one fuzz target for a while, niced, on a working corpus seeded from the
# committed one. Usage: fuzz/run.sh <target> [seconds] [build folder]
# The build folder must be configured with CORVANEL_FUZZ=ON (see README).
# New crashes land in <build>/fuzz-work/crash-<target>-*.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="$1"
seconds="${2:-600}"
build="${3:-$root/build-fuzz}"
work="$build/fuzz-work"
mkdir -p "$work/$target"
cp -n "$root/fuzz/corpus/$target/"* "$work/$target/" 2>/dev/null || true
cd "$work"
exec nice -n 19 "$build/bin/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -timeout=30 -print_final_stats=1 -artifact_prefix="$work/crash-$target-" "$work/$target"

#!/usr/bin/env bash
# Sets up, builds and runs every test. Widget tests run offscreen; the tests
# that load and capture pages get a virtual X display.
# Then a second pass runs the suite again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/); tests labelled webengine (the real
# page engine), package (the Debian package and desktop files, which hold
# no code of their own) and x11 (a program on the real X display, whose
# keyboard library reads past a buffer under AddressSanitizer) are left out
# of it. CORVANEL_SANITIZE_PASS=0 skips that pass.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANEL_BUILD:-$root/build}"
asan_build="${CORVANEL_ASAN_BUILD:-$root/build-asan}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

# The tests run with what a user's desktop has: no logging rules, no engine
# switches. Only the tests that run the page engine inside the test process
# turn its sandbox off as root, each for itself (tests/CMakeLists.txt).
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
(cd "$build" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure "$@")

[ "${CORVANEL_SANITIZE_PASS:-1}" = 0 ] && exit 0
echo "== Sanitizer pass (AddressSanitizer, UndefinedBehaviorSanitizer) =="
CORVANEL_CMAKE_ARGS="-DCORVANEL_SANITIZE=ON ${CORVANEL_CMAKE_ARGS:-}" \
    bash "$root/scripts/build.sh" "$asan_build"
# Any report fails the test that made it. Leaks count only in the program's
# own code: those inside system and toolkit libraries are suppressed.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$asan_build" &&
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -LE 'webengine|package|x11' "$@")

#!/usr/bin/env bash
# Installs what is missing, builds with two jobs and runs every test.
#   scripts/test.sh                 plain build in build/
#   scripts/test.sh address         AddressSanitizer + UBSan build in build-address/
#   scripts/test.sh thread          ThreadSanitizer build in build-thread/
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize="${1:-}"
build_dir="build${sanitize:+-$sanitize}"
scripts/install-deps.sh
# Line tables (-g1) are all a sanitizer report or a crash's backtrace needs, and full debug
# information costs a quarter of the build's time.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVOLIN_WERROR=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DTAVOLIN_SANITIZE="$sanitize" >/dev/null
cmake --build "$build_dir" -j2
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests start the simulator with QProcess from a threaded process: its forked child must live.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/sanitizers/tsan.supp"
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 300

#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang in build-fuzz/ (libFuzzer, ASan, UBSan) and runs
# each for a while on a copy of its seed corpus.
#   scripts/fuzz.sh                     every target, 60 s each
#   scripts/fuzz.sh 600 journal rules_file   the named targets, 600 s each
# New inputs gathered go to build-fuzz/corpus/<target>/; crashes, with the input that made
# them, to build-fuzz/findings/<target>/. Extra libFuzzer options: FUZZ_OPTIONS="-jobs=2".
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do
        targets+=("$(basename "$dir")")
    done
fi
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVOLIN_FUZZ=ON >/dev/null
mkdir -p build-fuzz
if ! cmake --build build-fuzz -j"${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]/#/fuzz_}" \
    >build-fuzz/build.log 2>&1; then
    tail -n 40 build-fuzz/build.log >&2
    exit 2
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
status=0
for target in "${targets[@]}"; do
    corpus="build-fuzz/corpus/$target"
    findings="build-fuzz/findings/$target"
    mkdir -p "$corpus" "$findings"
    echo "== $target: $seconds s"
    # The seeds stay as they are; what the run finds is gathered beside them.
    if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 \
        -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 \
        ${FUZZ_OPTIONS:-} "$corpus" "fuzz/corpus/$target" 2>"build-fuzz/fuzz-$target.log"; then
        status=1
        echo "   finding: see build-fuzz/fuzz-$target.log and $findings/"
    fi
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^#[0-9]+.*DONE' \
        "build-fuzz/fuzz-$target.log" || true
done
exit $status

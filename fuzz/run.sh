#!/usr/bin/env bash
# Builds the fuzz targets (reading passes, whole runs, command line, final cost, weighted runs) with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs each for a bounded time from the seed corpus. Fails on any finding; the input that
# caused it is left in BUILD/findings/.
#
#   fuzz/run.sh [SECONDS_PER_TARGET] [BUILD_DIRECTORY]     (defaults: 60, build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-build-fuzz}"

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSAMPLING_FUZZ=ON -DSAMPLING_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build"

mkdir -p "$build/findings"
status=0
# Absolute paths: the command-line target works in a directory of its own.
build="$(cd "$build" && pwd)"
fuzz="$(pwd)/fuzz"
for target in reader run command cost weights; do
    # New inputs go to a working corpus beside the build; the committed seeds stay as they are.
    work="$build/corpus-$target"
    mkdir -p "$work"
    echo "== ${target}_fuzz for ${seconds} s"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
        -dict="$fuzz/data.dict" -print_final_stats=1 -artifact_prefix="$build/findings/${target}-" \
        "$work" "$fuzz/corpus/$target" 2>"$build/${target}_fuzz.log" || status=1
    tail -n 6 "$build/${target}_fuzz.log"
done
if [ "$status" != 0 ]; then
    echo "fuzzing found a problem: see $build/findings/ and $build/*_fuzz.log"
fi
exit "$status"

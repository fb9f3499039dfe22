#!/usr/bin/env bash
# Times whole runs of the tool on generated data (fixed seeds): wall time and peak memory.
# Usage: bench/run.sh [build-dir]   (the build needs -DSAMPLING_BENCH=ON for make_data)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/make_data" blobs 100000 10 1 > "$work/blobs100k.txt"
"$build/bench/make_data" blobs 20000 10 2 > "$work/blobs20k.txt"
"$build/bench/make_data" uniform 100000 10 3 > "$work/uniform100k.txt"
sampling=$(realpath "$build/sampling")
printf '%-18s %-8s %10s %10s  %s\n' data method wall_s peak_MB summary
for data in blobs100k.txt blobs20k.txt uniform100k.txt; do
    for run in "0.001 0 -i 0"; do
        read -r granularity method rest <<< "$run"
        out=$( cd "$work" && /usr/bin/time -f '%e %M' "$sampling" "$data" $granularity $method $rest 2>"$work/time" )
        read -r wall kb < "$work/time"
        summary=$(grep '^Sampling' <<< "$out" || echo "$out" | tail -n 1)
        printf '%-18s %-8s %10s %10.1f  %s\n' "$data" "$method" "$wall" "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$summary"
    done
done

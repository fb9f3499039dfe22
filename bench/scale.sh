#!/usr/bin/env bash
# Whole runs at scale: Gaussian blobs of 100000, 1 million and 10 million rows x 10 columns (all
# rows and columns taking part), each method to the capacity of 1999 prototypes (granularity 0),
# one thread and one per core; then the thread speed-up of PROTRAS on 1 million rows, -t 8
# against -t 1. Prints wall time, peak memory, prototypes and the time per million N*k.
# Usage: bench/scale.sh [build-dir] [rounds] [rows...]   (default: build-bench 1 100000 1000000 10000000)
set -euo pipefail
build=$(realpath "${1:-build-bench}")
rounds=${2:-1}
shift $(( $# >= 2 ? 2 : $# ))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 1000000 10000000)
bin="$build/bench"
sampling="$build/sampling"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# One timed run in its own directory: "wall_s peak_kB prototypes".
timed() {
    local data=$1 dir
    shift
    dir=$(mktemp -d -p "$work")
    # The data under its own name in the run's directory, as a user would run it.
    ln -s "$data" "$dir/$(basename "$data")"
    local start=$EPOCHREALTIME end kb k
    ( cd "$dir" && /usr/bin/time -f '%M' -o "$work/time" "$sampling" "$(basename "$data")" "$@" \
        > "$work/out" )
    end=$EPOCHREALTIME
    read -r kb < "$work/time"
    k=$(sed -nE 's/^Sampling done [A-Z]+\([^)]*\):\([0-9]+,[0-9]+\);([0-9]+),.*/\1/p' "$work/out")
    rm -rf "$dir"
    awk -v a="$start" -v b="$end" -v kb="$kb" -v k="$k" 'BEGIN { printf "%.3f %d %s\n", b - a, kb, k }'
}

# The median of `rounds` timed runs, by wall time.
median_run() {
    for _ in $(seq 1 "$rounds"); do timed "$@"; done | sort -g | awk '{ r[NR] = $0 } END { print r[int((NR + 1) / 2)] }'
}

echo "Whole runs on Gaussian blobs x 10 columns to 1999 prototypes, $rounds round(s), $cores cores"
printf '%-10s %-8s %-7s %9s %9s %6s %14s\n' rows method threads wall_s peak_MB k "ms/(N*k/1e6)"
for rows in "${sizes[@]}"; do
    data="$work/blobs$rows.txt"
    "$bin/make_data" blobs "$rows" 10 1 > "$data"
    for run in "PROTRAS 0" "DENDIS 1" "DIDES 2 -p 0"; do
        read -r name method extra <<< "$run"
        for threads in 1 0; do
            # shellcheck disable=SC2086
            read -r wall kb k < <(median_run "$data" 0 "$method" -i 0 -n 0 -t "$threads" ${extra:-})
            printf '%-10s %-8s %-7s %9s %9.1f %6s %14.2f\n' "$rows" "$name" \
                "$([ "$threads" = 0 ] && echo "$cores" || echo 1)" "$wall" \
                "$(awk -v kb="$kb" 'BEGIN { print kb / 1024 }')" "$k" \
                "$(awk -v t="$wall" -v n="$rows" -v k="$k" 'BEGIN { print 1000 * t / (n * k / 1e6) }')"
        done
    done
    [ "$rows" = 1000000 ] && cp "$data" "$work/million.txt"
    rm -f "$data"
done

echo
if [ "$cores" -ge 8 ]; then
    data="$work/million.txt"
    [ -f "$data" ] || "$bin/make_data" blobs 1000000 10 1 > "$data"
    read -r one _ _ < <(median_run "$data" 0 0 -i 0 -n 0 -t 1)
    read -r eight _ _ < <(median_run "$data" 0 0 -i 0 -n 0 -t 8)
    echo "PROTRAS on 1000000 x 10 to 1999 prototypes: -t 1 $one s, -t 8 $eight s, speed-up $(awk -v a="$one" -v b="$eight" 'BEGIN { printf "%.2f", a / b }')"
else
    echo "PROTRAS thread speed-up: skipped, $cores cores (needs 8)"
fi

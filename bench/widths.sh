#!/usr/bin/env bash
# Whole runs across widths: PROTRAS to 1999 prototypes, DENDIS and DIDES (-p 0) at granularity
# 0.01, with -c 0 on 100000 rows of Gaussian blobs of 10, 20, 50 and 128 columns, interleaved
# round by round; prints per width the median wall time and its ratio to the 10-column run of the
# same method, against the factors the data's size allows (2.2, 5 and 13).
# Usage: bench/widths.sh [build-dir] [rounds]   (a build made with -DSAMPLING_BENCH=ON)
set -euo pipefail
build=$(realpath "${1:-build-bench}")
rounds=${2:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
widths=(10 20 50 128)
for c in "${widths[@]}"; do "$build/bench/make_data" blobs 100000 "$c" 1 > "$work/blobs$c.txt"; done
methods=("PROTRAS|0 0" "DENDIS|0.01 1" "DIDES-p0|0.01 2 -p 0")
for round in $(seq 1 "$rounds"); do
    for c in "${widths[@]}"; do
        for entry in "${methods[@]}"; do
            name=${entry%%|*}; args=${entry#*|}
            start=$EPOCHREALTIME
            ( cd "$work" && /usr/bin/time -f '%M' -o "$work/kb" \
                "$build/sampling" "blobs$c.txt" $args -i 0 -c 0 > /dev/null )
            end=$EPOCHREALTIME
            # Wall time to the microsecond: /usr/bin/time's is to the hundredth of a second.
            echo "$name $c $round $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') $(cat "$work/kb")" \
                >> "$work/times"
        done
    done
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figure() { awk -v n="$1" -v c="$2" -v f="$3" '$1 == n && $2 == c { print $f }' "$work/times" | median; }
printf '%-10s %7s %9s %9s %9s %8s\n' method columns wall_s peak_MB "x 10-col" target
for entry in "${methods[@]}"; do
    name=${entry%%|*}
    base=$(figure "$name" 10 4)
    for c in "${widths[@]}"; do
        wall=$(figure "$name" "$c" 4)
        kb=$(figure "$name" "$c" 5)
        case $c in 10) target=- ;; 20) target=2.2 ;; 50) target=5 ;; 128) target=13 ;; esac
        printf '%-10s %7s %9s %9.1f %9.2f %8s\n' "$name" "$c" "$wall" \
            "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
            "$(awk -v a="$wall" -v b="$base" 'BEGIN { print a / b }')" "$target"
    done
done

#!/usr/bin/env bash
# Whole-run benchmark. Generates its data with fixed seeds, times whole runs of the tool side by
# side with the I/O floor (io_floor: reads the file and writes the same standardised file, as fast
# as it can) and the plain farthest-first traversal with stdio (naive_traversal), interleaved
# round by round, and prints one table of medians, per-round ratios and the targets they meet.
# Usage: bench/run.sh [build-dir] [rounds]   (a build made with -DSAMPLING_BENCH=ON)
set -euo pipefail
build=$(realpath "${1:-build-bench}")
rounds=${2:-5}
bin="$build/bench"
sampling="$build/sampling"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/make_data" blobs 100000 10 1 > "$work/blobs100k.txt"
"$bin/make_data" blobs 20000 10 2 > "$work/blobs20k.txt"
"$bin/make_data" blobs 50000 10 4 > "$work/blobs50k.txt"
"$bin/make_data" uniform 100000 10 3 > "$work/uniform100k.txt"
"$bin/make_data" uneven 100000 10 1 > "$work/uneven100k.txt"
head -n 1000 "$work/blobs100k.txt" > "$work/blobs1k.txt"

# name | command run in its own directory, data file as $data
commands=(
    "floor|$bin/io_floor \$data"
    "rest|$sampling \$data 1e300 0 -i 0"
    "PROTRAS|$sampling \$data 0 0 -i 0"
    "DENDIS|$sampling \$data 0.01 1 -i 0"
    "DIDES-p0|$sampling \$data 0.01 2 -i 0 -p 0"
    "DIDES-p1|$sampling \$data 0.01 2 -i 0 -p 1"
    "naive|$bin/naive_traversal \$data 1999"
)

# Runs every command once per round, in turn, on one data file; appends "name round wall kb".
time_rounds() {
    local data=$1 out=$2
    for round in $(seq 1 "$rounds"); do
        for entry in "${commands[@]}"; do
            local name=${entry%%|*} command=${entry#*|}
            local dir="$work/run-$name" base
            base=$(basename "$data")
            mkdir -p "$dir"
            # The data under its own name in the run's directory, as a user would run it.
            ln -sf "$data" "$dir/$base"
            local start=$EPOCHREALTIME
            ( cd "$dir" && /usr/bin/time -f '%M' -o "$work/time" \
                bash -c "data=$base; exec $command" > "$work/out-$name" )
            local end=$EPOCHREALTIME kb
            read -r kb < "$work/time"
            local wall
            wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
            echo "$name $round $wall $kb" >> "$out"
        done
    done
}

# The I/O floor must write exactly the tool's standardised file for the comparison to hold.
check_floor() {
    local data=$1 base
    base=$(basename "$data")
    cmp -s "$work/run-floor/norm$base" "$work/run-rest/norm$base" ||
        { echo "io_floor and the tool disagree on norm$base" >&2; exit 1; }
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median over the rounds of name's figure in column col (3 wall, 4 kB).
figure() { awk -v n="$1" -v c="$3" '$1 == n { print $c }' "$2" | median; }
# Median and range over the rounds of the per-round ratio a / b of wall times.
ratio() {
    awk -v a="$1" -v b="$2" '$1 == a { x[$2] = $3 } $1 == b { y[$2] = $3 }
        END { for (r in x) if (y[r] > 0) print x[r] / y[r] }' "$3" |
        sort -g | awk '{ v[NR] = $1 } END {
            m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}
verdict() { awk -v x="$1" -v op="$2" -v t="$3" 'BEGIN {
    ok = (op == "<=") ? (x <= t) : (x >= t); print ok ? "met" : "NOT met" }'; }
# Traversal ms, traversal candidates %, final-cost distances %, prototypes and iterations.
profile() {
    "$bin/profile" "$@" | sed -E 's/.* ([0-9]+) prototypes after ([0-9]+) iterations, traversal ([0-9.]+) ms, ([0-9]+) candidates \(([0-9.]+)% of N\*k\), final cost ([0-9.]+) ms, ([0-9]+) distances \(([0-9.]+)%.*/\3 \5 \8 \1 \2 \4 \7 \6/'
}

main_times="$work/times-blobs100k"
time_rounds "$work/blobs100k.txt" "$main_times"
check_floor "$work/blobs100k.txt"

echo "Whole runs on 100000 x 10 Gaussian blobs with 1% noise, $rounds interleaved rounds, medians"
printf '%-10s %9s %9s  %s\n' run wall_s peak_MB "candidates (traversal); distances (final cost)"
read -r p_ms p_pct p_cost_pct p_k p_it p_d p_cd p_cost_ms < <(profile "$work/blobs100k.txt" 0 0)
read -r d_ms d_pct d_cost_pct d_k d_it d_d d_cd d_cost_ms < <(profile "$work/blobs100k.txt" 0.01 1)
read -r i0_ms i0_pct i0_cost_pct i0_k i0_it i0_d i0_cd i0_cost_ms < <(profile "$work/blobs100k.txt" 0.01 2 0)
read -r i1_ms i1_pct i1_cost_pct i1_k i1_it i1_d i1_cd i1_cost_ms < <(profile "$work/blobs100k.txt" 0.01 2 1)
naive_line=$(cat "$work/out-naive")
naive_d=$(sed -E 's/.* ([0-9]+) distance computations.*/\1/' <<< "$naive_line")
naive_ms=$(sed -E 's/.*traversal ([0-9.]+) ms.*/\1/' <<< "$naive_line")
for entry in "${commands[@]}"; do
    name=${entry%%|*}
    case $name in
        PROTRAS) d="$p_d ($p_pct% of N*k, k $p_it); $p_cd ($p_cost_pct%)" ;;
        DENDIS) d="$d_d ($d_pct% of N*k, k $d_it); $d_cd ($d_cost_pct%)" ;;
        DIDES-p0) d="$i0_d ($i0_pct% of N*k, k $i0_it); $i0_cd ($i0_cost_pct%)" ;;
        DIDES-p1) d="$i1_d ($i1_pct% of N*k, k $i1_it); $i1_cd ($i1_cost_pct%)" ;;
        naive) d="$naive_d (100% of N*k)" ;;
        *) d="-" ;;
    esac
    printf '%-10s %9s %9.1f  %s\n' "$name" "$(figure "$name" "$main_times" 3)" \
        "$(awk -v kb="$(figure "$name" "$main_times" 4)" 'BEGIN { print kb / 1024 }')" "$d"
done

echo
echo "Targets (ratios of wall times, per round: median (min-max))"
# The run with nothing to sample still makes one traversal iteration and a final cost over one
# prototype: their in-process time comes off its wall time.
sampled_ms=$(for i in 1 2 3; do
    read -r ms _ _ _ _ _ _ cost_ms < <(profile "$work/blobs100k.txt" 1e300 0)
    awk -v a="$ms" -v b="$cost_ms" 'BEGIN { print a + b }'
done | median)
rest=$(awk -v s="$sampled_ms" '$1 == "rest" { x[$2] = $3 - s / 1000 } $1 == "floor" { y[$2] = $3 }
    END { for (r in x) print x[r] / y[r] }' "$main_times" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }')
echo "1. all but traversal and final cost ($sampled_ms ms of the rest run) / floor: $rest, $(verdict "${rest%% *}" "<=" 1.5) (<= 1.5)"
for m in p d i0 i1; do
    pct_var="${m}_pct"; label=$m
    case $m in p) label=PROTRAS ;; d) label=DENDIS ;; i0) label=DIDES-p0 ;; i1) label=DIDES-p1 ;; esac
    echo "2. $label traversal candidates: ${!pct_var}% of N*k, $(verdict "${!pct_var}" "<=" 10) (<= 10%)"
done
traversal_ratio=$(awk -v a="$p_ms" -v b="$naive_ms" 'BEGIN { printf "%.3f", a / b }')
echo "2. PROTRAS traversal $p_ms ms / plain traversal $naive_ms ms: $traversal_ratio, $(verdict "$traversal_ratio" "<=" 0.1) (<= 0.1)"
echo "3. final cost distances (PROTRAS, 1999 prototypes): $p_cost_pct% of N*k, $(verdict "$p_cost_pct" "<=" 10) (<= 10%)"
protras=$(ratio PROTRAS floor "$main_times")
echo "4. PROTRAS / floor: $protras, $(verdict "${protras%% *}" "<=" 2.5) (<= 2.5)"
faster=$(ratio naive PROTRAS "$main_times")
echo "4. plain traversal / PROTRAS: $faster, $(verdict "${faster%% *}" ">=" 10) (>= 10)"
for name in DENDIS DIDES-p0 DIDES-p1; do
    r=$(ratio "$name" floor "$main_times")
    echo "4. $name / floor: $r, $(verdict "${r%% *}" "<=" 2.5) (<= 2.5)"
done
# Data as doubles and the lower triangle of prototype distances the run fills, in MB.
limit=$(awk -v k="$p_it" 'BEGIN { printf "%.1f", 2 * (100000 * 10 * 8 + (k + 1) * (k + 2) / 2 * 8) / 1048576 + 8 }')
peak=$(awk -v kb="$(figure PROTRAS "$main_times" 4)" 'BEGIN { printf "%.1f", kb / 1024 }')
echo "5. PROTRAS peak $peak MB against 2 x (data + prototype distances) + 8 MB = $limit MB: $(verdict "$peak" "<=" "$limit")"
small_kb=$( cd "$work" && /usr/bin/time -f '%M' "$sampling" blobs1k.txt 0 0 -i 0 2>&1 >/dev/null | tail -n 1 )
small=$(awk -v kb="$small_kb" 'BEGIN { printf "%.1f", kb / 1024 }')
echo "5. 1000-row PROTRAS run peak: $small MB, $(verdict "$small" "<=" 16) (< 16 MB)"

echo
echo "6. Growth at granularity 0.01 (traversal ms per million N*k, k the traversal's count)"
printf '%-10s %22s %22s %22s\n' method 20000 50000 100000
for run in "PROTRAS 0" "DENDIS 1" "DIDES 2 0"; do
    read -r name method pp <<< "$run"
    line=$(printf '%-10s' "$name")
    for size in 20k 50k 100k; do
        read -r ms _ _ _ it _ _ _ < <(profile "$work/blobs$size.txt" 0.01 $method ${pp:-})
        rows=$(( ${size%k} * 1000 ))
        line+=$(printf ' %8s ms k %4s %5.2f' "$ms" "$it" "$(awk -v t="$ms" -v n="$rows" -v k="$it" 'BEGIN { print t / (n * k / 1e6) }')")
    done
    echo "$line"
done

echo
uniform_times="$work/times-uniform100k"
commands=("floor|$bin/io_floor \$data" "PROTRAS|$sampling \$data 0 0 -i 0")
time_rounds "$work/uniform100k.txt" "$uniform_times"
uniform=$(ratio PROTRAS floor "$uniform_times")
echo "Uniform 100000 x 10: PROTRAS $(figure PROTRAS "$uniform_times" 3) s, / floor $uniform, $(verdict "${uniform%% *}" "<=" 4) (<= 4)"
uneven_times="$work/times-uneven100k"
commands=("floor|$bin/io_floor \$data" "PROTRAS|$sampling \$data 0 0 -i 0"
          "DIDES-p0|$sampling \$data 0.01 2 -i 0 -p 0" "DIDES-p1|$sampling \$data 0.01 2 -i 0 -p 1")
time_rounds "$work/uneven100k.txt" "$uneven_times"
echo "Uneven blobs 100000 x 10, where DIDES's model steps back (prototypes after iterations):"
for run in "DIDES-p0 0" "DIDES-p1 1"; do
    read -r name pp <<< "$run"
    read -r ms pct cost_pct k it d cd cost_ms < <(profile "$work/uneven100k.txt" 0.01 2 "$pp")
    r=$(ratio "$name" floor "$uneven_times")
    echo "  $name: $(figure "$name" "$uneven_times" 3) s, $k after $it, traversal $d candidates ($pct% of N*k), final cost $cd distances; / floor $r, $(verdict "${r%% *}" "<=" 2.5) (<= 2.5)"
done
echo "  PROTRAS on the same file: / floor $(ratio PROTRAS floor "$uneven_times")"
echo "headline: PROTRAS to $p_it prototypes on 100000 x 10 blobs: $(ratio PROTRAS floor "$main_times") x the I/O floor, $(ratio naive PROTRAS "$main_times") x faster than the plain traversal"

#!/usr/bin/env bash
# Randomised byte-for-byte comparison of two builds of the tool on data of 2 to 400 columns, with
# ties, duplicated rows and columns of one value: every method, random and deterministic starts,
# -t 1, 3 and 0. Usage: bench/compare_random.sh BASELINE NEW [CASES] [SEED]
set -u
base=$(readlink -f "$1"); new=$(readlink -f "$2"); cases=${3:-40}; seed=${4:-1}
python=${PYTHON:-python3}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fail=0; runs=0
for c in $(seq 1 "$cases"); do
    # The case's shape and data, from its own seed.
    read -r rows cols < <("$python" - "$seed" "$c" "$work/data.txt" <<'PY'
import random, sys
r = random.Random(int(sys.argv[1]) * 100003 + int(sys.argv[2]))
cols = r.choice([2, 3, 8, 11, 13, 17, 20, 31, 50, 64, 100, 128, 129, 200, 300, 400])
rows = r.randint(60, 1500 if cols <= 64 else 600)
centres = [[r.uniform(-10, 10) for _ in range(cols)] for _ in range(r.randint(1, 12))]
spread = r.choice([0.01, 0.3, 1.0, 3.0])
digits = r.choice([0, 1, 3, 6])  # few digits: many ties
flat = set(r.sample(range(cols), min(cols, r.randint(0, 2))))
lines = []
for i in range(rows):
    if lines and r.random() < 0.1:
        lines.append(r.choice(lines))  # a duplicated row
        continue
    c = r.choice(centres)
    values = [0.5 if j in flat else c[j] + r.gauss(0, spread) for j in range(cols)]
    lines.append(" ".join(f"{v:.{digits}f}" for v in values))
open(sys.argv[3], "w").write("\n".join(lines) + "\n")
print(rows, cols)
PY
)
    for m in 0 1 2; do
        for g in 0.01 0.1; do
            for t in 1 3 0; do
                # The seed also fixes the post-processing's draws, which else follow the clock.
                for start in "-i 0 -r $c" "-i 1 -r $c"; do
                    for p in 0 1; do
                        [ "$m" != 2 ] && [ "$p" = 1 ] && continue
                        args=(data.txt "$g" "$m" $start -p "$p" -c 0 -w 1 -a 1 -t "$t")
                        a="$work/a"; b="$work/b"; rm -rf "$a" "$b"; mkdir "$a" "$b"
                        cp "$work/data.txt" "$a/"; cp "$work/data.txt" "$b/"
                        (cd "$a" && "$base" "${args[@]}" > stdout.out 2>&1; echo $? > rc.out)
                        (cd "$b" && "$new" "${args[@]}" > stdout.out 2>&1; echo $? > rc.out)
                        runs=$((runs + 1))
                        if ! diff -r "$a" "$b" > /dev/null; then
                            echo "DIFF: case $c ($rows x $cols): ${args[*]}"; fail=1
                        fi
                    done
                done
            done
        done
    done
done
echo "compared $runs runs; $([ $fail = 0 ] && echo ALL IDENTICAL || echo DIFFERENCES FOUND)"
exit $fail

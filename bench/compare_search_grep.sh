#!/usr/bin/env bash
# In-book search for "whale" over all of moby-dick.epub beside grep: our search over the chapter texts
# the search sheet gets (goal: at most 50 ms), and `grep -o -i whale` timed alone on the book's text,
# which `mutool draw -F txt` extracts first (not timed). Prints both counts, both times and their ratio.
#
#   bench/compare_search_grep.sh [build directory]      (default: build)
set -euo pipefail

source "$(dirname "$0")/mutool_common.sh" "$@"

run_ours --benchmark_filter='^BM_ReaderSearchWhale'
mutool draw -q -F txt -o "$scratch/book.txt" "$book" 2>"$scratch/mutool.log"

grep_us=()
grep_count=0
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  grep_count=$(grep -o -i whale "$scratch/book.txt" | wc -l)
  end=$(date +%s%N)
  grep_us+=("$(((end - start) / 1000))")
done

python3 - "$scratch/ours.json" "$grep_count" "${grep_us[@]}" <<'PY'
import json, statistics, sys

report = json.load(open(sys.argv[1]))
grep_count = int(sys.argv[2])
grep_ms = statistics.median(int(us) / 1000 for us in sys.argv[3:])
bench = next(b for b in report["benchmarks"] if b["run_name"].startswith("BM_ReaderSearchWhale"))
ours_ms = bench["p50_ms"]
print(f"ours  \"whale\": {int(bench['hits']):6d} hits in {ours_ms:8.2f} ms   (median of {int(bench['iterations'])}; goal <= 50 ms; {int(bench['chars'])} chars; load {bench['load1']:.1f})")
print(f"grep -o -i whale: {grep_count:6d} hits in {grep_ms:8.2f} ms   (median of {len(sys.argv) - 3}, on mutool's text)")
print(f"ratio ours / grep: {ours_ms / grep_ms:8.2f}")
PY

#!/usr/bin/env bash
# In-book search beside grep, both pinned to the same processors: our search for "whale" (or the query
# given after the book) over the whole book's chapter texts, the texts handed to the search sheet
# included, once the book is read (goal: at most 50 ms, and at most grep's time); and `grep -o -i`
# alone as a whole process on the book's text, which `mutool draw -F txt` extracts first (not timed).
# Prints both hit counts beside both times and their ratio.
#
#   bench/compare_search_grep.sh [build directory [book.epub [query]]]   (default: build, moby-dick.epub, whale)
set -euo pipefail

source "$(dirname "$0")/mutool_common.sh" "$@"
export PAGORA_BENCH_QUERY="${3:-whale}"
export LC_ALL=C.UTF-8

run_ours --benchmark_filter='^BM_ReaderSearch/'
mutool draw -q -F txt -o "$scratch/book.txt" "$book" 2>"$scratch/mutool.log"
time_process grep grep -o -i -- "$PAGORA_BENCH_QUERY" "$scratch/book.txt"
grep_count=$(wc -l <"$scratch/grep.out")

python3 - "$scratch/ours.json" "$grep_count" "${grep_us[@]}" <<'PY'
import json, os, statistics, sys

report = json.load(open(sys.argv[1]))
grep_count = int(sys.argv[2])
grep_ms = statistics.median(int(us) / 1000 for us in sys.argv[3:])
bench = next(b for b in report["benchmarks"] if b["run_name"].startswith("BM_ReaderSearch"))
ours_ms = bench["p50_ms"]
query = os.environ["PAGORA_BENCH_QUERY"]
print(f"book: {os.environ['PAGORA_BENCH_BOOK']}  (processors {os.environ.get('PAGORA_BENCH_CPUS', '0,1')})")
print(f"ours  \"{query}\": {int(bench['hits']):6d} hits in {ours_ms:8.2f} ms   (texts {bench['texts_p50_ms']:.2f} ms of it; median of {int(bench['iterations'])}; {int(bench['chars'])} chars; load {bench['load1']:.1f})")
print(f"grep -o -i:      {grep_count:6d} hits in {grep_ms:8.2f} ms   (whole process, median of {len(sys.argv) - 3}, on mutool's text)")
print(f"ratio ours / grep: {ours_ms / grep_ms:8.2f}   (goal <= 1)")
PY

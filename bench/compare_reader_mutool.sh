#!/usr/bin/env bash
# The EPUB reader on moby-dick.epub in a 668 x 800 window (its page 584 x 716 at 17 px) beside mutool
# drawing page 1 of the same book at the same page and type size to PNG, both timed in this one run.
# Prints: our time from opening the book to its first drawn page (goal: at most 150 ms) and mutool's
# (its whole run: opening, laying out the book up to page 1, rendering and writing the PNG); the median
# and 99th percentile of one page-turn frame (goal: p99 at most 8 ms); the peak resident memory while
# paging through the whole book (goal: at most 200 MB, and at most mutool's peak laying out the whole
# book + 60 MiB), measured in a process of its own. Both sides run pinned to the same processors.
#
#   bench/compare_reader_mutool.sh [build directory [book.epub]]      (default: build, moby-dick.epub)
set -euo pipefail

source "$(dirname "$0")/mutool_common.sh" "$@"

# The peak memory of paging through the book is its own process's: nothing else ran in it before.
run_ours --benchmark_filter='^BM_ReaderWholeBook'
mv "$scratch/ours.json" "$scratch/whole.json"
run_ours --benchmark_filter='^BM_Reader(FirstPage|TurnPaint)'
time_mutool -F txt -W 584 -H 716 -S 17 -o "$scratch/book.txt" "$book"
mutool_book_kb=("${mutool_kb[@]}")
time_mutool -F png -W 584 -H 716 -S 17 -o "$scratch/page1.png" "$book" 1

python3 - "$scratch/ours.json" "$scratch/whole.json" "${mutool_book_kb[*]}" "${mutool_us[@]}" <<'PY'
import json, os, statistics, sys

report = json.load(open(sys.argv[1]))
whole = json.load(open(sys.argv[2]))
mutool_peak_mib = statistics.median(int(kb) / 1024 for kb in sys.argv[3].split())
mutool_ms = statistics.median(int(us) / 1000 for us in sys.argv[4:])
bench = {b["run_name"]: b for b in report["benchmarks"] + whole["benchmarks"]}

def find(prefix):
    for name, b in bench.items():
        if name.startswith(prefix):
            return b
    raise SystemExit("missing benchmark " + prefix)

scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}
first = find("BM_ReaderFirstPage")
first_ms = first["real_time"] * scale[first["time_unit"]]
turn = find("BM_ReaderTurnPaint")
book = find("BM_ReaderWholeBook")
print(f"book: {os.environ['PAGORA_BENCH_BOOK']}  (processors {os.environ.get('PAGORA_BENCH_CPUS', '0,1')}, load {os.getloadavg()[0]:.1f})")
print(f"first drawn page:  {first_ms:8.1f} ms   (goal <= 150 ms)")
print(f"mutool page 1:     {mutool_ms:8.1f} ms   (mutool draw -F png -W 584 -H 716 -S 17, page 1)")
print(f"ratio:             {first_ms / mutool_ms:8.2f}")
print(f"turn frame p50:    {turn['p50_ms']:8.2f} ms")
print(f"turn frame p99:    {turn['p99_ms']:8.2f} ms   (goal <= 8 ms; {int(turn['frames'])} frames)")
print(f"turn frame p99 CPU:{turn['p99_cpu_ms']:8.2f} ms   (the painting thread's own time)")
print(f"whole book:        {int(book['pages'])} pages, peak RSS {book['peak_rss_mb']:.1f} MiB   (goal <= 200 MB)")
print(f"mutool whole book: peak RSS {mutool_peak_mib:.1f} MiB   (mutool draw -F txt; goal: ours <= this + 60 MiB: "
      f"{'met' if book['peak_rss_mb'] <= mutool_peak_mib + 60 else 'NOT met'})")
PY

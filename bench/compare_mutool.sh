#!/usr/bin/env bash
# Our whole-book pagination of moby-dick.epub against mutool laying out the same book at the same page
# and type size (584 x 716, 17 px), both timed in this one run. Prints both times and their ratio (goal:
# at most 0.3), the slowest single chapter (goal: at most 50 ms), opening the book and the CFI round
# trips. mutool's time covers its whole run: opening, laying out and writing the text of every page.
#
#   bench/compare_mutool.sh [build directory]      (default: build)
set -euo pipefail

source "$(dirname "$0")/mutool_common.sh" "$@"

run_ours --benchmark_filter='^BM_Epub' --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true
time_mutool -F txt -W 584 -H 716 -S 17 -o "$scratch/book.txt" "$book"
mutool_pages=$(tr -cd '\f' <"$scratch/book.txt" | wc -c)

python3 - "$scratch/ours.json" "$mutool_pages" "${mutool_us[@]}" <<'PY'
import json, statistics, sys

report = json.load(open(sys.argv[1]))
mutool_pages = int(sys.argv[2])
mutool_ms = statistics.median(int(us) / 1000 for us in sys.argv[3:])

def median(name):
    for b in report["benchmarks"]:
        if b["name"] == name + "_median":
            scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale, b
    raise SystemExit("no result for " + name)

book_ms, book = median("BM_EpubPaginateBook")
slow_ms, slow = median("BM_EpubPaginateSlowestChapter")
open_ms, opened = median("BM_EpubOpenParseIndexBook")
cfi_ms, cfi = median("BM_EpubCfiRoundTrips")
ratio = book_ms / mutool_ms

print(f"open, parse and index all chapters: {open_ms:8.1f} ms  ({int(opened['chapters'])} chapters)")
print(f"paginate the whole book (ours):     {book_ms:8.1f} ms  ({int(book['pages'])} pages)")
print(f"mutool draw -F txt, same book:      {mutool_ms:8.1f} ms  ({mutool_pages} pages)")
print(f"ratio ours / mutool:                {ratio:8.2f}     (goal <= 0.3: {'met' if ratio <= 0.3 else 'NOT met'})")
print(f"slowest chapter:                    {slow_ms:8.1f} ms  (spine {int(slow['chapter'])}; goal <= 50: {'met' if slow_ms <= 50 else 'NOT met'})")
print(f"10,000 CFI round trips:             {cfi_ms:8.1f} ms  ({int(cfi['mismatches'])} mismatches)")
PY

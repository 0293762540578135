#!/usr/bin/env bash
# Whole-book pagination as two whole processes, both pinned to the same processors and timed in this
# one run: ours (bench/tools/epub_paginate: opening the book, reading and laying out every chapter at
# 584 x 716, 17 px) against mutool laying out the same book at the same page and type size and writing
# the text of every page. Prints both times (wall and processor) with the pages each made, their ratios
# (goal: at most 0.15), the peak resident memory of each, then our in-process figures: the slowest single
# chapter (goal: at most 50 ms), opening the book with every chapter parsed and indexed, and the CFI
# round trips.
#
#   bench/compare_mutool.sh [build directory [book.epub]]      (default: build, moby-dick.epub)
set -euo pipefail

source "$(dirname "$0")/mutool_common.sh" "$@"

paginate="$build/bench/epub_paginate"
if [ ! -x "$paginate" ]; then
  echo "No $paginate: build the target epub_paginate first." >&2
  exit 1
fi
export QT_QPA_PLATFORM=offscreen
time_process ours "$paginate" "$book"
ours_pages=$(cut -d' ' -f1 "$scratch/ours.out")
time_mutool -F txt -W 584 -H 716 -S 17 -o "$scratch/book.txt" "$book"
mutool_pages=$(tr -cd '\f' <"$scratch/book.txt" | wc -c)
run_ours --benchmark_filter='^BM_Epub(PaginateSlowestChapter|OpenParseIndexBook|CfiRoundTrips)' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

python3 - "$scratch/ours.json" "$ours_pages" "$mutool_pages" "${ours_us[*]}" "${ours_kb[*]}" \
  "${mutool_us[*]}" "${mutool_kb[*]}" "${ours_cpu_ms[*]}" "${mutool_cpu_ms[*]}" <<'PY'
import json, os, statistics, sys

report = json.load(open(sys.argv[1]))
ours_pages, mutool_pages = int(sys.argv[2]), int(sys.argv[3])
def med(values, scale):
    return statistics.median(float(v) / scale for v in values.split())
ours_ms, ours_mib = med(sys.argv[4], 1000), med(sys.argv[5], 1024)
mutool_ms, mutool_mib = med(sys.argv[6], 1000), med(sys.argv[7], 1024)
ours_cpu, mutool_cpu = med(sys.argv[8], 1), med(sys.argv[9], 1)

def median(name):
    for b in report["benchmarks"]:
        if b["name"] == name + "_median":
            scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale, b
    raise SystemExit("no result for " + name)

slow_ms, slow = median("BM_EpubPaginateSlowestChapter")
open_ms, opened = median("BM_EpubOpenParseIndexBook")
cfi_ms, cfi = median("BM_EpubCfiRoundTrips")
ratio = ours_ms / mutool_ms
print(f"book: {os.environ['PAGORA_BENCH_BOOK']}  (processors {os.environ.get('PAGORA_BENCH_CPUS', '0,1')}, load {os.getloadavg()[0]:.1f})")
print(f"ours, open + lay out every page:    {ours_ms:8.1f} ms  (processor {ours_cpu:.1f} ms; {ours_pages} pages, peak {ours_mib:.0f} MiB)")
print(f"mutool draw -F txt, same book:      {mutool_ms:8.1f} ms  (processor {mutool_cpu:.1f} ms; {mutool_pages} pages, peak {mutool_mib:.0f} MiB)")
print(f"ratio ours / mutool:                {ratio:8.2f}     (goal <= 0.15: {'met' if ratio <= 0.15 else 'NOT met'}; processor time {ours_cpu / mutool_cpu:.2f})")
print(f"slowest chapter:                    {slow_ms:8.1f} ms  (spine {int(slow['chapter'])}; goal <= 50: {'met' if slow_ms <= 50 else 'NOT met'})")
print(f"parse and index every chapter:      {open_ms:8.1f} ms  ({int(opened['chapters'])} chapters, in process)")
print(f"10,000 CFI round trips:             {cfi_ms:8.1f} ms  ({int(cfi['mismatches'])} mismatches)")
PY

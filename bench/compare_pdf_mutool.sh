#!/usr/bin/env bash
# The PDF reader opening gnuplot.pdf (gnuplot-doc, 311 pages) in a 1280 x 800 window until page 1's
# ink shows, beside `mutool draw -r 96` rendering page 1 of the same file to PNG, both timed in this
# one run. Prints both times and their ratio (goal: at most 2).
#
#   bench/compare_pdf_mutool.sh [build directory [file.pdf]]      (default: build, gnuplot.pdf)
set -euo pipefail

export MUTOOL_BOOK="${PAGORA_BENCH_PDF:-/usr/share/doc/gnuplot/gnuplot.pdf}"
export PAGORA_BENCH_PDF="$MUTOOL_BOOK"
source "$(dirname "$0")/mutool_common.sh" "$@"
export PAGORA_BENCH_PDF="$book"

run_ours --benchmark_filter='^BM_PdfFirstPage'
time_mutool -r 96 -o "$scratch/page1.png" "$book" 1

python3 - "$scratch/ours.json" "${mutool_us[@]}" <<'PY'
import json, statistics, sys

report = json.load(open(sys.argv[1]))
mutool_ms = statistics.median(int(us) / 1000 for us in sys.argv[2:])
bench = [b for b in report["benchmarks"] if b["run_name"].startswith("BM_PdfFirstPage")]
if not bench:
    raise SystemExit("missing benchmark BM_PdfFirstPage")
b = bench[0]
scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}
ours_ms = b["real_time"] * scale[b["time_unit"]]
print(f"page 1 in the reader: {ours_ms:8.1f} ms   (document ready after {b['ready_ms']:.1f} ms)")
print(f"mutool page 1:        {mutool_ms:8.1f} ms   (mutool draw -r 96, page 1 to PNG)")
print(f"ratio:                {ours_ms / mutool_ms:8.2f}   (goal <= 2)")
PY

#!/usr/bin/env bash
# Our recognizer against the tesseract program on the same two images, in this one run: the image the
# host tests draw and page 3 of shared-mime-info-spec.pdf at 200 dpi, both with the languages the
# OCR channel uses without hints (chi_sim+chi_tra+eng) and OMP_THREAD_LIMIT=1 for both. Prints the
# median times, their ratio (goal: at most 1.1) and how far the two texts agree (share of common
# character pairs, white space removed). The tesseract program's time covers its whole run: start,
# loading the language data, reading the image, recognising and writing the text. Ours is given with
# the data loaded ("warm") and for the first page of a new recognizer ("cold", data loaded on the way).
#
#   bench/compare_tesseract.sh [build directory]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/pagora_bench"
runs=3
export OMP_THREAD_LIMIT=1

if [ ! -x "$bench" ]; then
  echo "No $bench: build the target pagora_bench first." >&2
  exit 1
fi
if ! command -v tesseract >/dev/null; then
  echo "tesseract is missing: run scripts/install-deps.sh." >&2
  exit 1
fi
python=/usr/bin/python3

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

if ! PAGORA_BENCH_OCR_DIR="$scratch" QT_QPA_PLATFORM=offscreen "$bench" --benchmark_filter='^BM_Ocr' \
  --benchmark_format=json >"$scratch/ours.json" 2>"$scratch/ours.log"; then
  cat "$scratch/ours.log" >&2
  exit 1
fi

# The drawn image stores no resolution; our recognizer then assumes 300 dpi, so the program is told the
# same. The page stores its 200 dpi.
declare -A dpi_args=([drawn]="--dpi 300" [mime-pdf-page3]="")
declare -A cli_ms=()
for name in drawn mime-pdf-page3; do
  if [ ! -f "$scratch/$name.png" ]; then
    echo "No $name.png: the benchmark skipped it (see its output)." >&2
    exit 1
  fi
  times=()
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    # shellcheck disable=SC2086
    tesseract "$scratch/$name.png" "$scratch/$name" -l chi_sim+chi_tra+eng ${dpi_args[$name]} 2>"$scratch/cli.log" \
      || { cat "$scratch/cli.log" >&2; exit 1; }
    end=$(date +%s%N)
    times+=("$(((end - start) / 1000))")
  done
  cli_ms[$name]="${times[*]}"
done

"$python" - "$scratch" "${cli_ms[drawn]}" "${cli_ms[mime-pdf-page3]}" <<'PY'
import json, statistics, sys, unicodedata
from collections import Counter

scratch = sys.argv[1]
cli = {"drawn": sys.argv[2], "mime-pdf-page3": sys.argv[3]}
report = json.load(open(f"{scratch}/ours.json"))

def pairs(text):
    text = "".join(c for c in unicodedata.normalize("NFKC", text) if not c.isspace())
    return Counter(text[i:i + 2] for i in range(len(text) - 1))

def overlap(a, b):
    pa, pb = pairs(a), pairs(b)
    total = sum(pa.values()) + sum(pb.values())
    return 1.0 if total == 0 else 2 * sum((pa & pb).values()) / total

for bench, name in (("BM_OcrDrawnImage", "drawn"), ("BM_OcrMimePdfPage3", "mime-pdf-page3")):
    b = next(x for x in report["benchmarks"] if x["name"].startswith(bench))
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    warm = b["real_time"] * scale
    cold = b["cold_ms"]
    cli_ms = statistics.median(int(us) / 1000 for us in cli[name].split())
    ours_text = open(f"{scratch}/{name}.ours.txt", encoding="utf-8").read()
    cli_text = open(f"{scratch}/{name}.txt", encoding="utf-8").read()
    print(f"{name} ({b.get('label', '')}):")
    print(f"  ours, data loaded:   {warm:8.0f} ms   ratio to tesseract {warm / cli_ms:5.2f} (goal <= 1.1: {'met' if warm / cli_ms <= 1.1 else 'NOT met'})")
    print(f"  ours, first page:    {cold:8.0f} ms   ratio to tesseract {cold / cli_ms:5.2f}")
    print(f"  tesseract program:   {cli_ms:8.0f} ms")
    print(f"  texts agree:         {overlap(ours_text, cli_text):8.3f}   ({int(b['chars'])} characters ours)")
PY

#!/usr/bin/env bash
# Our TXT import against pandoc on the same text, in this one run. The text: fortunes-zh's collections,
# colour escapes stripped, repeated past 16 MiB of UTF-8 and converted with `iconv -c -t GBK` (more
# than 10 MiB); its UTF-8 form is that GBK file converted back. Ours imports the GBK file as the app
# does (bench/tools/pagora_import: conversion on a worker, library move, typographic cover); pandoc
# turns the UTF-8 form into EPUB 3 (`pandoc -f commonmark -t epub3`). Both are timed as whole
# processes, start-up included; prints the median wall times, their ratio (goal: at most 0.25) and the
# peak resident memory of each. pagora_bench's in-process figure for the conversion alone follows.
#
# A GBK text file given after the build directory is compared in place of the generated one.
#
#   bench/compare_pandoc.sh [build directory [text-gbk.txt]]      (default: build, the text above)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/bench/pagora_import"
bench="$build/bench/pagora_bench"
fortunes=/usr/share/games/fortunes
python=/usr/bin/python3
runs=3

for program in "$tool" "$bench"; do
  if [ ! -x "$program" ]; then
    echo "No $program: build the targets pagora_import and pagora_bench first." >&2
    exit 1
  fi
done
if ! command -v pandoc >/dev/null || [ ! -f "$fortunes/chinese" ]; then
  echo "pandoc or fortunes-zh is missing: run scripts/install-deps.sh." >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

if [ -n "${2:-}" ]; then
  cp "$2" "$scratch/big-gbk.txt"
else
  sed -e 's/\x1b\[[0-9;]*m//g' "$fortunes/chinese" "$fortunes/tang300" "$fortunes/song100" >"$scratch/once.txt"
  : >"$scratch/big-utf8-source.txt"
  while [ "$(stat -c %s "$scratch/big-utf8-source.txt")" -lt $((16 << 20)) ]; do
    cat "$scratch/once.txt" >>"$scratch/big-utf8-source.txt"
  done
  iconv -c -f UTF-8 -t GBK "$scratch/big-utf8-source.txt" >"$scratch/big-gbk.txt"
fi
iconv -f GBK -t UTF-8 "$scratch/big-gbk.txt" >"$scratch/big-utf8.txt"

"$python" - "$scratch" "$runs" "$tool" <<'PY'
import os, statistics, subprocess, sys, time

scratch, runs, tool = sys.argv[1], int(sys.argv[2]), sys.argv[3]
gbk, utf8 = os.path.join(scratch, "big-gbk.txt"), os.path.join(scratch, "big-utf8.txt")

def measure(argv, env=None):
    """Wall time in seconds and peak resident memory in MiB of one run of argv."""
    start = time.monotonic()
    with open(os.path.join(scratch, "run.log"), "w") as log:
        child = subprocess.Popen(argv, stdout=log, stderr=log, env=env)
        _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.stderr.write(open(os.path.join(scratch, "run.log")).read())
        raise SystemExit(" ".join(argv) + " failed")
    return elapsed, usage.ru_maxrss / 1024

ours, theirs = [], []
for i in range(runs):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, f"data{i}"), QT_QPA_PLATFORM="offscreen")
    ours.append(measure([tool, gbk], env))
    theirs.append(measure(["pandoc", "-f", "commonmark", "-t", "epub3", "-o", os.path.join(scratch, "pandoc.epub"), utf8]))

ours_s = statistics.median(t for t, _ in ours)
pandoc_s = statistics.median(t for t, _ in theirs)
ratio = ours_s / pandoc_s
print(f"text: {os.path.getsize(gbk) / 2**20:.1f} MiB GBK, {os.path.getsize(utf8) / 2**20:.1f} MiB as UTF-8; {runs} runs each")
print(f"pagora_import (GBK file):         {ours_s:8.2f} s   peak {max(m for _, m in ours):7.1f} MiB")
print(f"pandoc -f commonmark -t epub3:    {pandoc_s:8.2f} s   peak {max(m for _, m in theirs):7.1f} MiB")
print(f"ratio ours / pandoc:              {ratio:8.3f}     (goal <= 0.25: {'met' if ratio <= 0.25 else 'NOT met'})")
PY

QT_QPA_PLATFORM=offscreen PAGORA_IMPORT_TXT="$scratch/big-gbk.txt" "$bench" --benchmark_filter='^BM_ImportTxt' \
  2>/dev/null | grep -E '^BM_ImportTxt'

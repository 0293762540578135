#!/usr/bin/env bash
# A restore's peak memory on large backups: 300,000 small notes (about 2 MB compressed), the same
# locked with a password, and one book with 1,000,000 entries outside "files/". The archives are
# written once, then each is restored into an empty library in a fresh process of its own; prints the
# process's peak resident memory by the end of the restore (the kernel's high-water mark, VmHWM) and
# what was restored.
# (Goal: the notes backup restores with the process at most 300 MB; the entries cost next to nothing.)
#
#   bench/restore_memory.sh [build directory]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/pagora_bench"
[ -x "$bench" ] || { echo "No $bench: build first (make build)." >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Runs the benchmark program quietly; shows what it said when it fails.
run() {
  "$@" >"$scratch/out.json" 2>"$scratch/err.log" || { cat "$scratch/err.log" >&2; exit 1; }
}

echo "writing the archives..."
run env PAGORA_RESTORE_BENCH_DIR="$scratch" "$bench" --benchmark_filter='^BM_RestoreMemoryArchives/'
for archive in notes notes-locked entries; do
  size=$(stat -c %s "$scratch/$archive.pgb")
  locked=""
  [ "$archive" != notes-locked ] || locked=1
  run env PAGORA_RESTORE_BENCH_ARCHIVE="$scratch/$archive.pgb" ${locked:+PAGORA_RESTORE_BENCH_LOCKED=1} "$bench" \
    --benchmark_filter="^BM_RestoreMemory/" --benchmark_format=json
  python3 - "$archive" "$size" "$scratch/out.json" <<'PY'
import json, sys
name, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
run = json.load(open(out))["benchmarks"][0]
if run.get("error_occurred"):
    sys.exit(f"{name}: {run.get('error_message')}")
print(f"{name}.pgb ({size / 1e6:.1f} MB): peak RSS {run['peak_MiB']:.0f} MiB "
      f"(before the restore {run['base_MiB']:.0f} MiB), {run['real_time']:.1f} s, "
      f"{run['books']:.0f} books, {run['notes']:.0f} notes restored")
PY
done

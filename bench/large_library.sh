#!/usr/bin/env bash
# The application on a library of 300,000 notes: the notes backup of bench/restore_memory.sh (each
# note a short text and a comment) is restored through Settings into an empty library, then the real
# application is started on that library and on an empty one. Prints
#   - the restore: the process's peak resident memory (the kernel's high-water mark, VmHWM) once the
#     screens and the assistant have reloaded after it, and before the restore (bench/large_library_bench.cpp);
#   - each start: the time to the first frame (as bench/first_frame.sh takes it, pinned to the same
#     processors) and the process's peak resident memory once its start-up work has ended (no
#     processor time used for a second), then the medians.
# (Goals: every peak at most 300 MB; the first frame on 300,000 notes within twice the empty library's.)
#
#   bench/large_library.sh [build directory [runs]]      (default: build, 3 runs)
set -euo pipefail

source "$(dirname "$0")/frame_common.sh" "${1:-}" "${2:-3}"
bench="$build/bench/pagora_bench"
[ -x "$bench" ] || { echo "No $bench: build first (make build)." >&2; exit 1; }

# Runs the benchmark program quietly; shows what it said when it fails.
run() {
  "$@" >"$scratch/out.json" 2>"$scratch/err.log" || { cat "$scratch/err.log" >&2; exit 1; }
}

echo "writing the backup..."
run env PAGORA_RESTORE_BENCH_DIR="$scratch" "$bench" --benchmark_filter='^BM_RestoreMemoryArchives/notes'
home="$scratch/large"
home_env
run env "${home_env[@]}" PAGORA_RESTORE_BENCH_ARCHIVE="$scratch/notes.pgb" "$bench" \
  --benchmark_filter='^BM_LargeLibraryRestore/' --benchmark_format=json
python3 - "$scratch/out.json" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))["benchmarks"][0]
if run.get("error_occurred"):
    sys.exit(f"restore: {run.get('error_message')}")
print(f"restore through Settings: peak RSS {run['peak_MiB']:.0f} MiB with the reload after it "
      f"(before the restore {run['base_MiB']:.0f} MiB), {run['real_time']:.1f} s, {run['notes']:.0f} notes")
PY

# Waits until the app has used at most two clock ticks of processor time in a second (at most five
# minutes), then prints its peak resident memory in MiB.
settled_peak() {
  local last=-100 now
  for _ in $(seq 300); do
    now=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    [ $((now - last)) -gt 2 ] || break
    last=$now
    sleep 1
  done
  awk '/^VmHWM:/ { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"
}

for library in large empty; do
  times=()
  peaks=()
  for run in $(seq "$runs"); do
    home="$scratch/$library"
    [ "$library" = large ] || home="$scratch/empty$run"
    rm -f "$home/frames"
    start=$(date +%s%N)
    start_app
    first=$(first_frame_ms "$start" 600) || { echo "no frame within 10 minutes; the app's output:" >&2; cat "$home/app.log" >&2; exit 1; }
    peak=$(settled_peak)
    stop_app
    times+=("$first")
    peaks+=("$peak")
    echo "$library library, run $run: first frame $first ms, peak RSS $peak MiB"
  done
  report "$library library: start-up to first frame" 300 "${times[@]}"
  echo "$library library: median peak RSS $(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p") MiB"
done

#!/usr/bin/env bash
# Start-up to the first frame of the real application: the time from starting the program to the
# first image its window puts on the X server, on a fresh home each run, pinned to the same
# processors (PAGORA_BENCH_CPUS, default 0,1), under an Xvfb of its own inside a D-Bus session with a
# keyring and a speech server (scripts/with-session.sh). The time is taken by a small library loaded
# with LD_PRELOAD (bench/frame_probe/frame_probe.c) that notes when Qt's backing store puts an image
# on a window; the app itself is unchanged. Prints every run and the median, minimum and maximum
# (goal: at most 300 ms on two processors).
#
#   bench/first_frame.sh [build directory [runs]]      (default: build, 7 runs)
set -euo pipefail

source "$(dirname "$0")/frame_common.sh" "$@"

times=()
for run in $(seq "$runs"); do
  home="$scratch/home$run"
  start=$(date +%s%N)
  start_app
  first=$(first_frame_ms "$start" 10) || first=""
  # The app's later work (the speech engine, the shelf's warm-up) ends with it; the next run starts
  # on a quiet machine.
  sleep 1
  stop_app
  [ -n "$first" ] || { echo "run $run: no frame within 10 s; the app's output:" >&2; cat "$home/app.log" >&2; exit 1; }
  times+=("$first")
  echo "run $run: first frame ${times[-1]} ms"
done
report "start-up to first frame" 300 "${times[@]}"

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

root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${PAGORA_IN_SESSION:-}" ]; then
  exec "$root/scripts/with-session.sh" "$0" "$@"
fi
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-7}"
cpus="${PAGORA_BENCH_CPUS:-0,1}"
app="$build/host/minglan"
[ -x "$app" ] || { echo "No $app: build first (make build)." >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "missing Xvfb: run scripts/install-deps.sh" >&2; exit 1; }

scratch="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cc -O2 -shared -fPIC -o "$scratch/frame_probe.so" "$root/bench/frame_probe/frame_probe.c" -ldl

display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY="$display"

times=()
for run in $(seq "$runs"); do
  home="$scratch/home$run"
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/tmp"
  frames="$home/frames"
  start=$(date +%s%N)
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    TMPDIR="$home/tmp" LANG=C.UTF-8 LD_PRELOAD="$scratch/frame_probe.so" PAGORA_FRAME_PROBE_LOG="$frames" \
    taskset -c "$cpus" "$app" >"$home/app.log" 2>&1 &
  pid=$!
  for _ in $(seq 1000); do [ -s "$frames" ] && break; sleep 0.01; done
  # The app's later work (the speech engine, the shelf's warm-up) ends with it; the next run starts
  # on a quiet machine.
  sleep 1
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s "$frames" ] || { echo "run $run: no frame within 10 s; the app's output:" >&2; cat "$home/app.log" >&2; exit 1; }
  first=$(head -1 "$frames" | cut -d' ' -f1)
  times+=($(((first - start) / 1000000)))
  echo "run $run: first frame ${times[-1]} ms"
done
python3 - "$cpus" "${times[@]}" <<'PY'
import os, statistics, sys
ms = [int(v) for v in sys.argv[2:]]
print(f"start-up to first frame (processors {sys.argv[1]}, load {os.getloadavg()[0]:.1f}): "
      f"median {statistics.median(ms):.0f} ms, min {min(ms)} ms, max {max(ms)} ms over {len(ms)} runs (goal <= 300 ms)")
PY

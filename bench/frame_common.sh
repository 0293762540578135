# Shared by the scripts that time the real application's frames (bench/first_frame.sh,
# bench/first_page.sh). Sourced with the script's arguments: re-runs the script inside a D-Bus session
# with a keyring and a speech server (scripts/with-session.sh); sets root, build, runs, cpus (the
# processors the app is pinned to: PAGORA_BENCH_CPUS, default 0,1), app and scratch (a folder removed
# on exit); builds the frame probe (bench/frame_probe/frame_probe.c, preloaded into the app: it notes
# when Qt's backing store puts an image on a window) and starts an Xvfb of its own as DISPLAY.
#
#   source "$(dirname "$0")/frame_common.sh" "$@"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${PAGORA_IN_SESSION:-}" ]; then
  exec "$root/scripts/with-session.sh" "$0" "$@"
fi
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-7}"
cpus="${PAGORA_BENCH_CPUS:-0,1}"
app="$build/host/minglan"
[ -x "$app" ] || { echo "No $app: build first (make build)." >&2; exit 1; }
for need in Xvfb xdotool; do
  command -v "$need" >/dev/null || { echo "missing $need: run scripts/install-deps.sh" >&2; exit 1; }
done

scratch="$(mktemp -d)"
xvfb=""
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
cc -O2 -shared -fPIC -o "$scratch/frame_probe.so" "$root/bench/frame_probe/frame_probe.c" -ldl

# The server picks a free display itself and names it once it listens.
Xvfb -displayfd 1 -screen 0 1280x800x24 -dpi 96 -nolisten tcp >"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$scratch/display")"

# Sets home_env to the environment of a program run on the home in $home (its folders made as needed).
home_env() {
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/tmp"
  home_env=(HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
    TMPDIR="$home/tmp" LANG=C.UTF-8)
}
# Starts the app pinned to $cpus on the home in $home (arguments: files handed to it); its output goes
# to $home/app.log and the probe's frames to $home/frames.
start_app() {
  home_env
  env "${home_env[@]}" LD_PRELOAD="$scratch/frame_probe.so" PAGORA_FRAME_PROBE_LOG="$home/frames" \
    taskset -c "$cpus" "$app" "$@" >"$home/app.log" 2>&1 &
  pid=$!
}
# Waits up to $2 seconds for the app's first frame and prints the milliseconds from $1 (a time in
# nanoseconds, as `date +%s%N` gives it) to that frame; fails when none came.
first_frame_ms() {
  local frames="$home/frames"
  for _ in $(seq $(($2 * 100))); do [ -s "$frames" ] && break; sleep 0.01; done
  [ -s "$frames" ] || return 1
  echo $((($(head -1 "$frames" | cut -d' ' -f1) - $1) / 1000000))
}
stop_app() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}

# Prints "<what> (processors, load): median, min, max over n runs, k within <goal> ms" for the times
# in ms that follow.
report() {
  python3 - "$cpus" "$@" <<'PY'
import os, statistics, sys
cpus, what, goal = sys.argv[1], sys.argv[2], int(sys.argv[3])
ms = [int(v) for v in sys.argv[4:]]
print(f"{what} (processors {cpus}, load {os.getloadavg()[0]:.1f}): median {statistics.median(ms):.0f} ms, "
      f"min {min(ms)} ms, max {max(ms)} ms over {len(ms)} runs, {sum(v <= goal for v in ms)} within {goal} ms")
PY
}

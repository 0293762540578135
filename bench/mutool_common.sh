# Shared by the scripts that time our programs beside mutool on moby-dick.epub, or on the book given
# after the build directory (or the file MUTOOL_BOOK names). Sourced with the script's arguments; sets
# root, build, bench, book, runs, pin and scratch (a folder removed on exit), after checking that the
# benchmark program, mutool and the book are there, and exports the book as PAGORA_BENCH_BOOK for our
# benchmarks. PAGORA_BENCH_RUNS sets how many times each side runs (default 5). Both sides run pinned
# to the same processors (PAGORA_BENCH_CPUS, default 0,1), so neither gets more of the machine.
#
#   source "$(dirname "$0")/mutool_common.sh" "$@"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/pagora_bench"
book="${2:-${MUTOOL_BOOK:-$root/../shared/fixtures/epub/moby-dick.epub}}"
runs="${PAGORA_BENCH_RUNS:-5}"
pin=(taskset -c "${PAGORA_BENCH_CPUS:-0,1}")
export PAGORA_BENCH_BOOK="$book"

if [ ! -x "$bench" ]; then
  echo "No $bench: build the target pagora_bench first." >&2
  exit 1
fi
if ! command -v mutool >/dev/null; then
  echo "mutool is missing: run scripts/install-deps.sh." >&2
  exit 1
fi
if [ ! -f "$book" ]; then
  echo "No $book: the shared sample books are absent." >&2
  exit 1
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Runs our benchmark program with the given arguments, its JSON report into $scratch/ours.json.
run_ours() {
  if ! QT_QPA_PLATFORM=offscreen "${pin[@]}" "$bench" "$@" --benchmark_format=json >"$scratch/ours.json" 2>"$scratch/ours.log"; then
    cat "$scratch/ours.log" >&2
    exit 1
  fi
}

# Runs argv[2:] and writes its wall time (µs), peak resident memory (KiB) and processor time (s, to the
# µs) to argv[1]. The peak is /usr/bin/time's (a small process whose child has little resident before the
# command starts); the processor time is the kernel's for /usr/bin/time and the command it waited for,
# read with wait4 (/usr/bin/time itself rounds it to 10 ms, the whole of a small book's run).
rusage_of='
import os, sys, time
peak = sys.argv[1] + ".peak"
start = time.monotonic_ns()
pid = os.posix_spawnp("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", peak] + sys.argv[2:], os.environ)
_, status, usage = os.wait4(pid, 0)
wall = (time.monotonic_ns() - start) // 1000
with open(peak) as kb, open(sys.argv[1], "w") as out:
    out.write(f"{wall} {kb.read().split()[-1]} {usage.ru_utime + usage.ru_stime:.6f}\n")
sys.exit(os.waitstatus_to_exitcode(status))
'

# Runs a command $runs times as a whole process, pinned; <name>_us holds each run's wall time in µs,
# <name>_cpu_ms its processor time (user and system, every thread) in ms and <name>_kb its peak resident
# memory in KiB (the kernel's counts, see rusage_of). On a loaded machine the processor time is the fairer
# figure: it does not grow while the process waits for its turn.
#   time_process name command [arguments...]
time_process() {
  local name=$1
  shift
  local -n wall=${name}_us
  local -n cpu=${name}_cpu_ms
  local -n peak=${name}_kb
  wall=()
  cpu=()
  peak=()
  for _ in $(seq "$runs"); do
    if ! "${pin[@]}" python3 -c "$rusage_of" "$scratch/$name.rss" "$@" >"$scratch/$name.out" 2>"$scratch/$name.log"; then
      cat "$scratch/$name.log" >&2
      exit 1
    fi
    local us kb seconds
    read -r us kb seconds <"$scratch/$name.rss"
    wall+=("$us")
    peak+=("$kb")
    cpu+=("$(python3 -c "print(round($seconds * 1000, 1))")")
  done
}

# `mutool draw -q` with the given arguments, timed by time_process into mutool_us and mutool_kb.
time_mutool() {
  time_process mutool mutool draw -q "$@"
}

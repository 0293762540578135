# Shared by the scripts that time our benchmark program beside mutool on moby-dick.epub (or the file
# MUTOOL_BOOK names). Sourced with the script's arguments; sets root, build, bench, book, runs and scratch
# (a folder removed on exit), after checking that the benchmark program, mutool and the book are there.
#
#   source "$(dirname "$0")/mutool_common.sh" "$@"

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/pagora_bench"
book="${MUTOOL_BOOK:-$root/../shared/fixtures/epub/moby-dick.epub}"
runs=5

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
  if ! QT_QPA_PLATFORM=offscreen "$bench" "$@" --benchmark_format=json >"$scratch/ours.json" 2>"$scratch/ours.log"; then
    cat "$scratch/ours.log" >&2
    exit 1
  fi
}

# Runs `mutool draw -q` with the given arguments $runs times; mutool_us holds each run's wall time in µs.
time_mutool() {
  mutool_us=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    if ! mutool draw -q "$@" 2>"$scratch/mutool.log"; then
      cat "$scratch/mutool.log" >&2
      exit 1
    fi
    end=$(date +%s%N)
    mutool_us+=("$(((end - start) / 1000))")
  done
}

#!/usr/bin/env bash
# From a click on a book on the shelf to its first page on screen, in the real application: each book
# is imported once into a fresh library (given on the command line, as a user's file manager hands it
# over); then each run starts the app, pinned to PAGORA_BENCH_CPUS (default 0,1), under an Xvfb of its
# own inside a D-Bus session with a keyring and a speech server (scripts/with-session.sh), lets the
# shelf settle, and clicks the book's cover with xdotool. The click's time is taken as soon as
# xdotool has sent the button's release (the shelf opens a book on release); the end is the first
# image the window puts on the X server (bench/frame_probe, preloaded) after the reader logs its first
# page painted. Prints every run and, per book, the median, minimum and
# maximum (goal: at most 100 ms on a quiet machine, 150 ms under load).
#
#   bench/first_page.sh [build directory [runs [book.epub...]]]
#       (default: build, 7 runs, the sample books moby-dick.epub and regime-anticancer-arabic.epub)
set -euo pipefail

source "$(dirname "$0")/frame_common.sh" "$@"
shift $(($# < 2 ? $# : 2))
books=("$@")
if [ ${#books[@]} -eq 0 ]; then
  fixtures="$root/../shared/fixtures/epub"
  books=("$fixtures/moby-dick.epub" "$fixtures/regime-anticancer-arabic.epub")
fi
for book in "${books[@]}"; do
  [ -f "$book" ] || { echo "no book $book" >&2; exit 1; }
done

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The book is in the library with its cover.
imported() {
  local db
  db="$(find "$home/data" -name library.sqlite 2>/dev/null | head -1)"
  [ -n "$db" ] && python3 - "$db" <<'PY'
import sqlite3, sys
connection = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
covered = connection.execute("SELECT COUNT(*) FROM books WHERE coverPath IS NOT NULL AND coverPath != ''")
sys.exit(0 if covered.fetchone()[0] >= 1 else 1)
PY
}
window_shown() { xdotool search --onlyvisible --classname minglan >/dev/null 2>&1; }
page_painted() { grep -q "First page painted" "$home/app.log"; }

# The shelf's place on the rail and its first cover, in the window's usual size at the screen's top
# left corner.
shelf_x=40
shelf_y=128
cover_x=196
cover_y=248
summary=()
for book in "${books[@]}"; do
  name="$(basename "$book")"
  home="$scratch/${name%.*}"
  start_app "$book"
  wait_for 120 imported || { echo "$name was not imported; the app's output:" >&2; cat "$home/app.log" >&2; exit 1; }
  sleep 1
  stop_app
  times=()
  for run in $(seq "$runs"); do
    rm -f "$home/frames"
    start_app
    wait_for 30 window_shown || { echo "no window; the app's output:" >&2; cat "$home/app.log" >&2; exit 1; }
    # The shelf's first load, its entrance and the reader's type warm-up end meanwhile.
    sleep 3
    xdotool mousemove "$shelf_x" "$shelf_y" click 1
    sleep 1.5
    xdotool mousemove "$cover_x" "$cover_y"
    sleep 0.5
    click=$(xdotool mousedown 1 mouseup 1 exec --sync date +%s%N)
    if ! wait_for 30 page_painted; then
      echo "run $run: no page painted; the app's output:" >&2
      tail -20 "$home/app.log" >&2
      exit 1
    fi
    sleep 0.5
    stop_app
    painted=$(grep -o "First page painted: .*epochMs=[0-9]*" "$home/app.log" | head -1 | grep -o "[0-9]*$")
    shown=$(awk -v from="${painted}000000" '$1 >= from { print $1; exit }' "$home/frames")
    [ -n "$shown" ] || { echo "run $run: no frame after the page was painted" >&2; exit 1; }
    times+=($(((shown - click) / 1000000)))
    echo "$name run $run: first page ${times[-1]} ms after the click"
  done
  summary+=("$(report "$name: click to first page" 100 "${times[@]}")")
done
printf '%s\n' "${summary[@]}"

#!/usr/bin/env bash
# A new user's first run of the real application, driven by keys, one screenshot per step in OUT_DIR:
#
#   01_start            the empty shelf
#   02_import_sheet     Ctrl+O: the import sheet
#   03_shelf_imported   从手机里选, answered with moby-dick.epub and tang300-gbk.txt: both on the shelf
#   04_reader_open      the TXT book opened (Chinese text, decoded from GBK)
#   05_reader_page10    nine PageDowns later: page 10
#   06_shelf_progress   Esc: the shelf, the book with its progress
#   07_reader_reopen    the book opened again: its page area must equal 05's, else the script fails
#   08_catalogue        Ctrl+O, the catalogue entry: the catalogue of scripts/fake_backend.py
#   09_catalogue_moby   "moby" typed, its suggestion taken
#   10_reader_download  the book downloaded and opened in the reader
#   11_shelf_catalogue  Esc, Esc: the shelf lists it
#   12_already_on_shelf the same download again: "这本书已经在书架中", no second download
#
# It runs in a fresh HOME and XDG folders under Xvfb and starts the app with `make run` (so a new
# checkout installs, configures and builds first; JOBS passes on to make). The file pickers are
# answered through PAGORA_PICK_FILES; the catalogue is scripts/fake_backend.py on a free port.
# Needs xdotool and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/../shared/fixtures"
for need in Xvfb xdotool import compare; do
  command -v "$need" >/dev/null || { echo "missing $need: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -f "$fixtures/epub/moby-dick.epub" ] && [ -f "$fixtures/txt/tang300-gbk.txt" ] ||
  { echo "needs the sample books in $fixtures" >&2; exit 1; }
out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x800x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

# The catalogue.
/usr/bin/python3 "$root/scripts/fake_backend.py" --port 0 >"$work/backend.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q "http://" "$work/backend.log" && break
  sleep 0.2
done
backend="$(grep -o 'http://[0-9.:]*' "$work/backend.log" | head -1)"
[ -n "$backend" ] || { echo "the fake catalogue did not start" >&2; cat "$work/backend.log" >&2; exit 1; }

# A new user: empty home and data folders; the first picker dialog gets the two sample books.
home="$work/home"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/tmp"
printf '%s\t%s\n' "$fixtures/epub/moby-dick.epub" "$fixtures/txt/tang300-gbk.txt" >"$work/picks"
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  TMPDIR="$home/tmp" PAGORA_PICK_FILES="$work/picks" PAGORA_BACKEND_BASE_URL="$backend" \
  make -C "$root" run JOBS="${JOBS:-2}" >"$work/app.log" 2>&1 &
pids+=($!)

window=""
for _ in $(seq 1800); do
  window="$(xdotool search --onlyvisible --classname minglan 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "the app did not show a window (log follows)" >&2; cat "$work/app.log" >&2; exit 1; }
xdotool windowsize "$window" 1280 800 windowmove "$window" 0 0 windowfocus --sync "$window" || true
sleep 3

step=0
shot() {
  step=$((step + 1))
  local file
  file="$out/$(printf '%02d' "$step")_$1.png"
  import -window root "$file"
  echo "$file"
}
key() {
  xdotool key --window "$window" --delay 120 "$@"
  sleep "${pause:-1}"
}
# Waits until a command succeeds (up to $1 seconds).
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  echo "timed out waiting for: $*" >&2
  return 1
}
library_epubs() {
  [ "$(find "$home/data" -name '*.epub' | wc -l)" -ge "$1" ]
}
downloads() {
  grep -c 'GET /ebook/download/epub' "$work/backend.log" || true
}

# The app opens on the Home tab; the shelf is the rail's second entry.
xdotool mousemove --window "$window" 40 125 click 1
sleep 1
shot start
key ctrl+o
shot import_sheet
# The sheet opens on 从手机里选; its dialog takes the picks.
key Return
wait_for 180 library_epubs 2
sleep 3
shot shelf_imported

# The TXT book: found by searching for it, then opened from the list.
key ctrl+f
xdotool type --delay 80 "tang300"
sleep 1
key Down Return
sleep 5
shot reader_open
for _ in $(seq 9); do
  pause=0.6 key Next
done
sleep 1
shot reader_page10
key Escape
sleep 1
shot shelf_progress
key Return
sleep 5
shot reader_reopen
# The page area (the window without its edges) must be the same as on page 10.
crop=1180x700+50+50
differing="$(compare -metric AE <(convert "$out/05_reader_page10.png" -crop $crop +repage png:-) \
  <(convert "$out/07_reader_reopen.png" -crop $crop +repage png:-) null: 2>&1 || true)"
if [ "$differing" != 0 ]; then
  echo "the reopened book is not on page 10: $differing pixels differ" >&2
  exit 1
fi
key Escape
# Clear the search so the shelf shows every book again.
key ctrl+f
key ctrl+a BackSpace Escape

# The catalogue: the sheet's third entry.
key ctrl+o
key Down Down Return
sleep 2
shot catalogue
xdotool type --delay 80 "moby"
sleep 2
key Down Return
sleep 2
shot catalogue_moby
catalogue_download() {
  # From the field to the first book, its download button, and the download.
  key Down Right Return
  sleep 8
}
catalogue_download
[ "$(downloads)" = 1 ] || { echo "expected one download, saw $(downloads)" >&2; exit 1; }
shot reader_download
key Escape
key Escape
sleep 1
shot shelf_catalogue
key ctrl+o
key Down Down Return
sleep 2
xdotool type --delay 80 "moby"
sleep 2
key Down Return
sleep 2
key Down Right Return
sleep 1
shot already_on_shelf
[ "$(downloads)" = 1 ] || { echo "the book was downloaded again" >&2; exit 1; }
echo "walk-through done: $out"

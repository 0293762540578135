#!/usr/bin/env bash
# A new user's first run of the real application, driven by keys, one screenshot per step in OUT_DIR:
#
#   01_start            the empty shelf
#   02_import_sheet     Ctrl+O: the import sheet
#   03_shelf_imported   从手机里选, answered with moby-dick.epub and tang300-gbk.txt: both on the shelf
#   04_reader_open      the TXT book opened (Chinese text, decoded from GBK)
#   05_reader_page10    nine PageDowns later: the tenth view (a wide window shows two pages a view);
#                       it must differ from 04's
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
# Every step checks what it can outside the pictures (the library database, the catalogue's request
# log, the app's log) and the script stops with a non-zero status at the first step that fails; the
# app's and the catalogue's logs are left in OUT_DIR. With no window manager the script gives the
# window the keyboard itself, and the one mouse click chooses the shelf on the rail (the app opens on
# Home). Needs xdotool and ImageMagick (scripts/install-deps.sh installs them).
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
app=""
cleanup() {
  [ -z "$app" ] || kill -- "-$app" 2>/dev/null || true
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  sleep 1
  # The app's and the catalogue's logs stay beside the shots.
  cp "$work/app.log" "$out/app.log" 2>/dev/null || true
  cp "$work/backend.log" "$out/backend.log" 2>/dev/null || true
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
# make, its session helper and the app run in a process group of their own, ended as one.
setsid env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" TMPDIR="$home/tmp" PAGORA_PICK_FILES="$work/picks" \
  PAGORA_BACKEND_BASE_URL="$backend" make -C "$root" run JOBS="${JOBS:-2}" >"$work/app.log" 2>&1 &
app=$!

fail() {
  echo "walk-through failed at step $((step + 1)): $*" >&2
  echo "--- the app's last lines:" >&2
  tail -n 30 "$work/app.log" >&2
  exit 1
}
# Waits until a command succeeds (up to $1 seconds).
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

window=""
found_window() {
  window="$(xdotool search --onlyvisible --classname minglan 2>/dev/null | head -1 || true)"
  [ -n "$window" ]
}
# A fresh checkout configures and builds first.
wait_for 1800 found_window || fail "the app did not show a window"
# There is no window manager: place the window and give it the keyboard ourselves.
xdotool windowsize "$window" 1280 800 windowmove "$window" 0 0
xdotool windowfocus --sync "$window"
[ "$(xdotool getwindowfocus)" = "$window" ] || fail "the window did not take the keyboard"
sleep 3

step=0
shot() {
  step=$((step + 1))
  local file
  file="$out/$(printf '%02d' "$step")_$1.png"
  import -window root "$file"
  echo "$file"
}
# Real key presses (XTEST) to the window with the keyboard focus.
key() {
  xdotool key --delay 120 "$@"
  sleep "${pause:-1}"
}
type_text() {
  xdotool type --delay 80 "$1"
  sleep 1
}
# One value from the app's library database, read-only beside the running app.
sql() {
  local db
  db="$(find "$home" -name library.sqlite 2>/dev/null | head -1)"
  [ -n "$db" ] || return 1
  /usr/bin/python3 - "$db" "$1" <<'EOF'
import sqlite3, sys
connection = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True, timeout=5)
print(connection.execute(sys.argv[2]).fetchone()[0])
EOF
}
books_at_least() {
  [ "$(sql 'SELECT COUNT(*) FROM books' 2>/dev/null || echo 0)" -ge "$1" ]
}
txt_progress_saved() {
  [ "$(sql "SELECT COUNT(*) FROM books WHERE title LIKE '%tang300%' AND progress > 0" 2>/dev/null || echo 0)" = 1 ]
}
with_covers() {
  [ "$(sql "SELECT COUNT(*) FROM books WHERE coverPath IS NOT NULL AND coverPath != ''" 2>/dev/null || echo 0)" = "$1" ]
}
readers_opened() {
  [ "$(grep -c 'Opened V3 shell' "$work/app.log" || true)" -ge "$1" ]
}
downloads() {
  grep -c 'GET /ebook/download/epub' "$work/backend.log" || true
}
downloaded() {
  [ "$(downloads)" -ge 1 ]
}
logged() {
  grep -qF "$1" "$work/app.log"
}
# Whether two reader shots show the same page: their page areas (the window without its edges)
# have no pixel that differs. ImageMagick's policy refuses /dev/fd, so the crops go through files.
same_page() {
  convert "$1" -crop 1180x700+50+50 +repage "$work/a.png"
  convert "$2" -crop 1180x700+50+50 +repage "$work/b.png"
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" = 0 ]
}

# The app opens on the Home tab; the shelf is the rail's second entry.
xdotool mousemove 40 125 click 1
sleep 1
shot start
key ctrl+o
shot import_sheet
# The sheet opens on 从手机里选; its file dialog takes the two books.
key Return
wait_for 180 books_at_least 2 || fail "the two books did not reach the shelf"
wait_for 30 with_covers 2 || fail "the two books have no covers"
sleep 3
shot shelf_imported

# The TXT book, found by searching for it and opened from the result.
key ctrl+f
type_text "tang300"
key Down Return
sleep 5
shot reader_open
for _ in $(seq 9); do
  pause=0.6 key Next
done
sleep 1
shot reader_page10
same_page "$out/04_reader_open.png" "$out/05_reader_page10.png" && fail "PageDown did not turn the page"
key Escape
wait_for 30 txt_progress_saved || fail "leaving the book did not keep its position"
sleep 1
shot shelf_progress
key Return
sleep 5
shot reader_reopen
same_page "$out/05_reader_page10.png" "$out/07_reader_reopen.png" || fail "the reopened book is not on page 10"
key Escape
# Escape in the search field clears it: the shelf shows every book again.
key ctrl+f
key Escape

# The catalogue: the import sheet's third entry.
key ctrl+o
key Down Down Return
sleep 2
shot catalogue
type_text "moby"
sleep 1
key Down Return
sleep 2
shot catalogue_moby
# From the field to the first book, its download button, and the download.
key Down Right Return
wait_for 60 downloaded || fail "the download did not start"
wait_for 60 books_at_least 3 || fail "the downloaded book did not reach the shelf"
# The TXT book was opened twice before; the download opens the third reader.
wait_for 30 readers_opened 3 || fail "the downloaded book did not open in the reader"
wait_for 30 with_covers 3 || fail "the downloaded book has no cover"
sleep 4
shot reader_download
key Escape
key Escape
sleep 1
shot shelf_catalogue
key ctrl+o
key Down Down Return
sleep 2
type_text "moby"
sleep 1
key Down Return
sleep 2
key Down Right Return
wait_for 30 logged "Duplicate hit" || fail "the second download was not recognised as the same book"
wait_for 30 readers_opened 4 || fail "the book already on the shelf did not open in the reader"
sleep 1
shot already_on_shelf
[ "$(downloads)" = 1 ] || fail "the book was downloaded again ($(downloads) downloads)"
[ "$(sql 'SELECT COUNT(*) FROM books')" = 3 ] || fail "the shelf does not hold three books"
echo "walk-through done: $out"

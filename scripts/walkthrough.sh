#!/usr/bin/env bash
# A new user's first run of the real application, driven by keys and a few clicks through the real
# widgets and the real file dialogs (paths typed into the dialog's name field), one screenshot per
# step in OUT_DIR:
#
#   01_start            the empty shelf
#   02_import_sheet     Ctrl+O: the import sheet
#   03_file_dialog      从手机里选: the real file dialog, in Chinese, open in ~/Documents (where the walk
#                       put the books), offering 书和图片 first
#   04_shelf_imported   "moby-dick.epub" "tang300-gbk.txt" typed, Enter: both on the shelf with covers
#   05_reader_open      the TXT book opened (Chinese text, decoded from GBK)
#   06_reader_page10    nine PageDowns later: the tenth view (two pages a view); must differ from 05
#   07_shelf_progress   Esc: the shelf, the book with its progress
#   08_reader_reopen    the book opened again: its page area must equal 06's
#   09_shelf_four       the dialog again with a PDF and a DOCX: four books on the shelf
#   10_book_cover       moby-dick.epub opened: its first chapter is one page (the cover)
#   11_spread           PageDowns into the text: two laid-out half pages; nothing dark outside the
#                       two page cards, text on the right page
#   12_reader_bar       a click on the page: the reader's bars
#   13_reader_sheet     the bar's Tt: the reader's settings sheet
#   14_sheet_escaped    Escape: the sheet closes and the reader stays (its page area equals 12's)
#   15_shelf_before_settings  Esc, Esc: the shelf with all four books
#   16_settings         Settings on the rail: its entries, not the shelf's picture
#   17_note_detail      Notes: a note added directly, shown in its detail pane
#   18_poster_preview   生成分享海报: the poster's preview
#   19_share_dialog     分享: the share dialog
#   20_save_as_dialog   另存为…: the real save dialog
#   21_poster_saved     ~/Documents/poster typed, Enter: poster.png is written (a PNG)
#   22_catalogue        the catalogue of scripts/fake_backend.py (import sheet's third entry)
#   23_catalogue_moby   "moby" typed, its suggestion taken
#   24_reader_download  the book downloaded and opened in the reader
#   25_shelf_catalogue  Esc, Esc: the shelf lists it
#   26_already_on_shelf the same download again: "这本书已经在书架中", no second download
#   27_theme_dark       Settings → 语言 → English, Theme → Dark
#   28_shelf_en_dark    the shelf in English and dark
#   29_file_dialog_en   Ctrl+O, Select from Phone: the real file dialog in English (Escape cancels it)
#   30_reader_en_dark   the TXT book in the dark theme
#
# It runs in a fresh HOME and XDG folders under Xvfb and starts the app with `make run` (so a new
# checkout installs, configures and builds first; JOBS passes on to make). No test hook answers a
# dialog: the books are typed into the real file dialog. The catalogue is scripts/fake_backend.py on a
# free port. Every step checks what it can outside the pictures (the library database, files written,
# the catalogue's request log, the app's log, pixels of the shots) and the script stops with a
# non-zero status at the first step that fails; the app's and the catalogue's logs are left in
# OUT_DIR. With no window manager the script gives windows the keyboard itself. Needs xdotool,
# ImageMagick and pandoc (scripts/install-deps.sh installs them).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/../shared/fixtures"
pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
for need in Xvfb xdotool import compare pandoc; do
  command -v "$need" >/dev/null || { echo "missing $need: run scripts/install-deps.sh" >&2; exit 1; }
done
[ -f "$fixtures/epub/moby-dick.epub" ] && [ -f "$fixtures/txt/tang300-gbk.txt" ] ||
  { echo "needs the sample books in $fixtures" >&2; exit 1; }
[ -f "$pdf" ] || { echo "needs $pdf: run scripts/install-deps.sh" >&2; exit 1; }
out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -f "$out"/[0-9][0-9]_*.png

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

# A new user: empty home and data folders, and a Documents folder holding four books.
home="$work/home"
docs="$home/Documents"
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/tmp" "$docs"
cp "$fixtures/epub/moby-dick.epub" "$fixtures/txt/tang300-gbk.txt" "$pdf" "$docs/"
printf '# 第一章\n\n春眠不觉晓，处处闻啼鸟。\n\n# 第二章\n\n夜来风雨声，花落知多少。\n' |
  pandoc -f markdown -t docx -o "$docs/spring-dawn.docx"
# make, its session helper and the app run in a process group of their own, ended as one.
setsid env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" TMPDIR="$home/tmp" LANG=C.UTF-8 \
  PAGORA_BACKEND_BASE_URL="$backend" make -C "$root" run JOBS="${JOBS:-2}" >"$work/app.log" 2>&1 &
app=$!

fail() {
  echo "walk-through failed at step $((step + 1)): $*" >&2
  import -window root "$out/failed_at_$((step + 1)).png" 2>/dev/null || true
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
wait_for 3600 found_window || fail "the app did not show a window"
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
# The file of the last shot.
last_shot() {
  ls "$out"/"$(printf '%02d' "$step")"_*.png
}
# Real key presses (XTEST) to the window with the keyboard focus.
key() {
  xdotool key --delay 120 "$@"
  sleep "${pause:-1}"
}
type_text() {
  xdotool type --delay 60 "$1"
  sleep 1
}
click() {
  xdotool mousemove "$1" "$2" click 1
  sleep "${pause:-1}"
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
# Whether two shots show the same page: their page areas (the window without its edges) have no
# pixel that differs. ImageMagick's policy refuses /dev/fd, so the crops go through files.
same_page() {
  convert "$1" -crop 1180x700+50+50 +repage "$work/a.png"
  convert "$2" -crop 1180x700+50+50 +repage "$work/b.png"
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" = 0 ]
}
# Whether an area (WxH+X+Y) of two shots is the same, pixel for pixel.
same_area() {
  convert "$1" -crop "$3" +repage "$work/a.png"
  convert "$2" -crop "$3" +repage "$work/b.png"
  [ "$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)" = 0 ]
}
# The darkest and the mean brightness (0-100) of an area (WxH+X+Y) of a shot.
darkest_in() {
  convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:int(100*minima)]' info:
}
mean_in() {
  convert "$1" -crop "$2" +repage -colorspace Gray -format '%[fx:int(100*mean)]' info:
}
# The shelf shows: its search field's place holds the shelf's (the window's title names no book).
shows_shelf() {
  [ "$(xdotool getwindowname "$window")" = "书帆" ] || [ "$(xdotool getwindowname "$window")" = "Pagora" ]
}

# The real file dialog: the app's visible window that is not the main one. It gets the keyboard,
# its name field (where the keyboard starts) takes the text, Enter answers it.
dialog=""
found_dialog() {
  dialog="$(xdotool search --onlyvisible --classname minglan 2>/dev/null | grep -vx "$window" | tail -1 || true)"
  [ -n "$dialog" ]
}
dialog_gone() {
  ! found_dialog
}
answer_file_dialog() {
  xdotool windowfocus --sync "$dialog" 2>/dev/null || true
  sleep 0.5
  key ctrl+a
  type_text "$1"
  key Return
  wait_for 20 dialog_gone || fail "the file dialog did not take \"$1\""
  xdotool windowfocus --sync "$window"
}
open_file_dialog() {
  wait_for 30 found_dialog || fail "no file dialog opened"
  sleep 1
}

# The app opens on the Home tab; the rail's entries: Home, 书架, 笔记, 设置.
rail_library() { click 40 128; }
rail_notes() { click 40 200; }
rail_settings() { click 40 272; }

rail_library
shot start
key ctrl+o
shot import_sheet
# The sheet opens on 从手机里选: the real file dialog.
key Return
open_file_dialog
shot file_dialog
answer_file_dialog '"moby-dick.epub" "tang300-gbk.txt"'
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
reader_open="$(last_shot)"
for _ in $(seq 9); do
  pause=0.6 key Next
done
sleep 1
shot reader_page10
page10="$(last_shot)"
same_page "$reader_open" "$page10" && fail "PageDown did not turn the page"
key Escape
wait_for 30 txt_progress_saved || fail "leaving the book did not keep its position"
sleep 1
shot shelf_progress
key Return
sleep 5
shot reader_reopen
same_page "$page10" "$(last_shot)" || fail "the reopened book is not on page 10"
key Escape
# Escape in the search field clears it: the shelf shows every book again.
key ctrl+f
key Escape

# A PDF and a DOCX through the dialog.
key ctrl+o
key Return
open_file_dialog
answer_file_dialog '"libtasn1.pdf" "spring-dawn.docx"'
wait_for 180 books_at_least 4 || fail "the PDF and the DOCX did not reach the shelf"
[ "$(sql "SELECT COUNT(*) FROM books WHERE format IN ('pdf', 'docx') OR filePath LIKE '%.pdf'")" -ge 1 ] ||
  fail "no PDF book on the shelf"
sleep 3
shot shelf_four

# A book whose first chapter is one page (the cover), opened in the wide window, then turned into
# its text: every view is two laid-out half pages, and nothing is drawn outside the two page cards.
key ctrl+f
type_text "moby"
key Down Return
wait_for 60 readers_opened 3 || fail "moby-dick.epub did not open"
sleep 5
shot book_cover
for _ in $(seq 6); do
  pause=0.8 key Next
done
sleep 2
shot spread
spread="$(last_shot)"
# Outside the cards (the window's edges and the gutter between them) nothing dark is drawn, and the
# right page holds text.
for area in 16x720+0+40 22x720+629+40 16x720+1264+40 1280x30+0+770; do
  [ "$(darkest_in "$spread" "$area")" -ge 50 ] || fail "text drawn outside the page cards (in $area)"
done
[ "$(darkest_in "$spread" 560x640+670+60)" -lt 40 ] || fail "the right page of the spread is empty"

# The reader's settings sheet (the bar's Tt button), then Escape: the sheet closes and the reader
# stays as it was.
click 640 400
shot reader_bar
bar="$(last_shot)"
click 1241 32
shot reader_sheet
same_area "$bar" "$(last_shot)" 1180x560+50+120 && fail "the reader's settings sheet did not open"
key Escape
sleep 1
shot sheet_escaped
same_area "$bar" "$(last_shot)" 1180x560+50+120 || fail "Escape with the sheet open did not leave the reader as it was"
key Escape
key Escape
wait_for 20 shows_shelf || fail "Escape did not lead back to the shelf"
key ctrl+f
key Escape
sleep 1

# Settings after the shelf: its entries are drawn at once, not the shelf's picture.
shot shelf_before_settings
shelf="$(last_shot)"
rail_settings
sleep 1
shot settings
same_area "$shelf" "$(last_shot)" 900x600+300+90 && fail "Settings still shows the shelf's picture"

# A note written directly, its poster shared, and saved through 另存为… in the real dialog.
rail_notes
click 320 566 # 直接添加笔记
sleep 1
click 640 275
type_text "Call me Ishmael."
click 906 136 # 保存
sleep 1
click 320 125 # the group of free notes opens
click 320 200 # the note
shot note_detail
click 877 473 # 生成分享海报
sleep 2
shot poster_preview
click 862 748 # 分享
sleep 2
shot share_dialog
click 440 539 # 另存为…
open_file_dialog
shot save_as_dialog
answer_file_dialog "$docs/poster"
wait_for 20 test -s "$docs/poster.png" || fail "the poster was not written to $docs/poster.png"
[ "$(identify -format %m "$docs/poster.png")" = PNG ] || fail "the saved poster is not a PNG"
sleep 1
shot poster_saved
key Escape
sleep 1

# The catalogue: the import sheet's third entry.
rail_library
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
wait_for 60 books_at_least 5 || fail "the downloaded book did not reach the shelf"
wait_for 30 readers_opened 4 || fail "the downloaded book did not open in the reader"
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
wait_for 30 readers_opened 5 || fail "the book already on the shelf did not open in the reader"
sleep 1
shot already_on_shelf
[ "$(downloads)" = 1 ] || fail "the book was downloaded again ($(downloads) downloads)"
[ "$(sql 'SELECT COUNT(*) FROM books')" = 5 ] || fail "the shelf does not hold five books"
key Escape
key Escape
sleep 1

# One pass in English and dark: Settings → 语言 → English, 主题风格 → Dark.
rail_settings
click 672 412 # 语言
click 640 478 # English
click 672 355 # Theme
click 880 100 # Dark
shot theme_dark
key Escape
rail_library
sleep 1
shot shelf_en_dark
[ "$(mean_in "$(last_shot)" 1280x800+0+0)" -lt 80 ] || fail "the shelf is not dark"
key ctrl+o
key Return
open_file_dialog
shot file_dialog_en
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
key Escape
wait_for 20 dialog_gone || fail "Escape did not cancel the file dialog"
xdotool windowfocus --sync "$window"
key Escape
key ctrl+f
type_text "tang300"
key Down Return
wait_for 30 readers_opened 6 || fail "the TXT book did not open in the dark theme"
sleep 4
shot reader_en_dark
[ "$(mean_in "$(last_shot)" 1180x700+50+50)" -lt 80 ] || fail "the reader is not dark"
echo "walk-through done: $out"

#!/usr/bin/env bash
# Writes review screenshots of the application into OUT_DIR, each taken by the review program
# pagora_review (review/: the application started as the host starts it, then staged into one
# scene): the tab shell at 1280x800 and 600x900, in the light and the dark theme, in Chinese and in
# English (8 PNG files, named
# shell_<width>x<height>_<theme>_<language>.png), and the shelf over a library of the sample books in
# ../shared/fixtures imported as the app imports them: grid and list in the same sizes, themes and
# languages, and the management sheet and the tag picker (shelf_<view>_<size>_<theme>_<language>.png);
# and the EPUB reader on sample books from ../shared/fixtures/epub, each copied into the run's own
# library and opened through the reader router at a given progress or CFI
# (reader_<book>_<width>x<height>_<theme>_<language>[_<label>].png), its controls shown in the "chrome"
# shots, its sheets open in the "settings", "contents" and "debug" shots, in scrolled mode in the
# "scrolled" shots and with the page curl held mid-turn in the "curl" shots. With PAGORA_SCALE=2 the reader is
# also shot at a device pixel ratio of 2 (QT_SCALE_FACTOR=2). The PDF reader (libtasn1.pdf from
# libtasn1-doc) and the image reader (four of its pages drawn by mutool) follow, with their drawers,
# the crop dialog and its result sheet, and the two PDF dialogs of the router.
#
# Each picture comes from its own run of the review program under Xvfb, with its own temporary data,
# config and cache folders; the theme and the language are set through the app's preferences file
# before the start. BUILD_DIR (default: build) names the build to run; ONLY=PATTERN (say 'notes_*')
# renders only the pictures whose file names match the shell pattern.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in
  /*) ;;
  *) build_dir="$root/$build_dir" ;;
esac
app="$build_dir/review/pagora_review"
if [ ! -x "$app" ]; then
  echo "no review program at $app: build it first (cmake --build $build_dir --target pagora_review)" >&2
  exit 1
fi

out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# shoot SIZE THEME LANGUAGE [SHELF_VIEW]: without a shelf view, the tab shell on an empty library;
# with one (grid, list, manage, tags), the shelf on a copy of the seeded library.
shoot() {
  local size=$1 theme=$2 language=$3 view=${4:-}
  local name="shell_${size}_${theme}_${language}.png"
  [ -n "$view" ] && name="shelf_${view}_${size}_${theme}_${language}.png"
  [ -n "${shot_name:-}" ] && name="$shot_name"
  # ONLY=PATTERN (a shell pattern) renders only the pictures whose names match it.
  case "$name" in ${ONLY:-*}) ;; *) return 0 ;; esac
  local home="$work/$name"
  mkdir -p "$home/data" "$home/config/pagora" "$home/cache" "$home/tmp"
  [ -n "$view" ] && cp -r "$work/seeded/." "$home/data/"
  # The preferences store's own format: each value tagged with its kind.
  cat > "$home/config/pagora/preferences.ini" <<INI
[General]
app_theme_style=s, $theme
app_locale=s, $language
reader_immersive_hint_seen=b, 1
${extra_prefs:-}
INI
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    TMPDIR="$home/tmp" LANG=C.UTF-8 PAGORA_ANIMATIONS=0 PAGORA_REVIEW_SHELF="$view" "${shot_env[@]}" \
    PAGORA_SCREENSHOT="$out/$name" PAGORA_WINDOW_SIZE="$size" \
    xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" "$app" >"$home/run.log" 2>&1 || {
      echo "failed: $name (log follows)" >&2
      cat "$home/run.log" >&2
      return 1
    }
  echo "$out/$name"
}

shot_name=
shot_env=()
# shoot_reader SIZE THEME LANGUAGE BOOK PROGRESS [LABEL [ENV...]]: the book copied into an empty library
# and opened through the reader router.
shoot_reader() {
  local size=$1 theme=$2 language=$3 book=$4 progress=$5 label=${6:-}
  shift $(($# < 6 ? $# : 6))
  shot_name="reader_$(basename "${book%.*}")_${size}_${theme}_${language}${label:+_$label}.png"
  shot_env=(PAGORA_OPEN_BOOK="$book" PAGORA_OPEN_PROGRESS="$progress" "$@")
  shoot "$size" "$theme" "$language"
  shot_name=
  shot_env=()
}

for size in 1280x800 600x900; do
  for theme in light dark; do
    for language in zh en; do
      shoot "$size" "$theme" "$language"
    done
  done
done

# The assistant's chat on the Home tab (chat_<scene>_<size>_<theme>_<language>.png): the opening
# message with the starter prompts ("empty"), a question with a Markdown reply ("markdown"), the tool
# call sheet over it ("sheet") and the error reply of a question nothing configured can answer
# ("error").
for scene in empty markdown sheet error; do
  for size in 600x900 1280x800; do
    for theme in light dark; do
      for language in zh en; do
        shot_name="chat_${scene}_${size}_${theme}_${language}.png"
        shot_env=(PAGORA_REVIEW_CHAT="$scene")
        shoot "$size" "$theme" "$language"
      done
    done
  done
done
shot_name=
shot_env=()

# The reader.
books="$root/../shared/fixtures/epub"
if [ -d "$books" ]; then
  for size in 600x900 1280x800; do
    for theme in light dark; do
      shoot_reader "$size" "$theme" en "$books/moby-dick.epub" 0.3
    done
  done
  shoot_reader 600x900 light zh "$books/moby-dick.epub" 0.3
  # A chapter's first page: its opening drawn in place of the heading.
  shoot_reader 600x900 light en "$books/moby-dick.epub" 0 chapter "PAGORA_OPEN_CFI=epubcfi(/6/14!/4/2/1:0)"
  shoot_reader 1280x800 dark zh "$books/moby-dick.epub" 0 chapter "PAGORA_OPEN_CFI=epubcfi(/6/14!/4/2/1:0)"
  shoot_reader 600x900 light en "$books/haruko-html-jpeg.epub" 0.5 image
  shoot_reader 600x900 light zh "$books/tang300-pandoc-epub3.epub" 0.2
  shoot_reader 1280x800 dark zh "$books/tang300-pandoc-epub3.epub" 0.2
  # The controls: top and bottom capsules over the page, the progress hairline.
  for theme in light dark; do
    for language in zh en; do
      shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.4251 chrome PAGORA_OPEN_CHROME=1
    done
  done
  shoot_reader 1280x800 light en "$books/moby-dick.epub" 0.3 chrome PAGORA_OPEN_CHROME=1
  # The reader's sheets: reading settings and contents in both themes and languages, the developer sheet.
  for theme in light dark; do
    for language in zh en; do
      for sheet in settings contents; do
        shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 "$sheet" PAGORA_OPEN_CHROME=1 \
          PAGORA_OPEN_SHEET="$sheet"
      done
    done
  done
  shoot_reader 1280x800 light en "$books/moby-dick.epub" 0.3 settings PAGORA_OPEN_CHROME=1 PAGORA_OPEN_SHEET=settings
  shoot_reader 1280x800 dark zh "$books/moby-dick.epub" 0.3 contents PAGORA_OPEN_CHROME=1 PAGORA_OPEN_SHEET=contents
  extra_prefs="is_dev_mode=b, 1"
  shoot_reader 600x900 light zh "$books/moby-dick.epub" 0.3 debug PAGORA_OPEN_CHROME=1 PAGORA_OPEN_SHEET=debug
  extra_prefs=
  # Scrolled mode, and the page curl held partway through a turn (reader preferences set per shot).
  for theme in light dark; do
    for language in zh en; do
      extra_prefs="epub_v3_reader_mode=s, scrolled" \
        shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 scrolled
      extra_prefs="epub_v3_page_turn_animation=s, physical" \
        shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 curl PAGORA_CURL_HOLD=0.45
    done
  done
  extra_prefs="epub_v3_reader_mode=s, scrolled" shoot_reader 1280x800 light en "$books/moby-dick.epub" 0.3 scrolled
  extra_prefs="epub_v3_page_turn_animation=s, physical" \
    shoot_reader 1280x800 dark en "$books/moby-dick.epub" 0.3 curl PAGORA_CURL_HOLD=0.3
  extra_prefs="epub_v3_reader_mode=s, scrolled" shoot_reader 600x900 light en "$books/haruko-html-jpeg.epub" 0.5 scrolled_image
  # Read-aloud: the listen capsule (above the controls, and alone) and the speed dialog.
  for theme in light dark; do
    for language in zh en; do
      shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 listen PAGORA_OPEN_CHROME=1 PAGORA_OPEN_LISTEN=1
      shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 listen_speed PAGORA_OPEN_LISTEN=speed
    done
  done
  shoot_reader 1280x800 light zh "$books/moby-dick.epub" 0.3 listen PAGORA_OPEN_LISTEN=1
  shoot_reader 360x700 dark en "$books/moby-dick.epub" 0.3 listen_speed PAGORA_OPEN_LISTEN=speed
  shoot_reader 360x700 light zh "$books/moby-dick.epub" 0.3 listen_speed PAGORA_OPEN_LISTEN=speed
  shoot_reader 1280x800 dark en "$books/moby-dick.epub" 0.3 listen_speed PAGORA_OPEN_LISTEN=speed
  # Selection, marks and in-book search: the selection capsule, marks on a page, the mark and style
  # sheets, the search sheet and the search capsule.
  for theme in light dark; do
    for language in zh en; do
      for state in selection marks mark_sheet style_sheet search search_capsule; do
        shoot_reader 600x900 "$theme" "$language" "$books/moby-dick.epub" 0.3 "$state" PAGORA_REVIEW_EPUB="$state" \
          PAGORA_SCREENSHOT_DELAY_MS=3500
      done
    done
  done
  for state in selection marks search_capsule; do
    shoot_reader 1280x800 light en "$books/moby-dick.epub" 0.3 "$state" PAGORA_REVIEW_EPUB="$state" \
      PAGORA_SCREENSHOT_DELAY_MS=3500
  done
  if [ "${PAGORA_SCALE:-}" = 2 ]; then
    shoot_reader 600x900 light en "$books/moby-dick.epub" 0.3 scale2 QT_SCALE_FACTOR=2
  fi
else
  echo "reader skipped: no sample books at $books" >&2
fi

# The PDF and image readers.
pdf=/usr/share/doc/libtasn1-doc/libtasn1.pdf
if [ -f "$pdf" ] && command -v mutool >/dev/null; then
  mkdir -p "$work/images"
  mutool draw -q -r 50 -o "$work/images/page%d.png" "$pdf" 1-4
  images="$work/images/page2.png:$work/images/page3.png:$work/images/page4.png"
  for theme in light dark; do
    for language in zh en; do
      shoot_reader 600x900 "$theme" "$language" "$pdf" 0 drawer PAGORA_OPEN_PDF_MODE=pdf PAGORA_REVIEW_READER=drawer
      shoot_reader 1280x800 "$theme" "$language" "$pdf" 0 "" PAGORA_OPEN_PDF_MODE=pdf
      shoot_reader 600x900 "$theme" "$language" "$work/images/page1.png" 0.25 "" PAGORA_OPEN_IMAGES="$images"
      shoot_reader 1280x800 "$theme" "$language" "$work/images/page1.png" 0 drawer PAGORA_OPEN_IMAGES="$images" \
        PAGORA_REVIEW_READER=drawer
    done
  done
  for combo in "light zh" "dark en"; do
    set -- $combo
    shoot_reader 600x900 "$1" "$2" "$pdf" 0 crop PAGORA_OPEN_PDF_MODE=pdf PAGORA_REVIEW_READER=crop
    shoot_reader 600x900 "$1" "$2" "$work/images/page1.png" 0 sheet PAGORA_OPEN_IMAGES="$images" \
      PAGORA_REVIEW_READER=sheet
    shoot_reader 600x900 "$1" "$2" "$pdf" 0 choice
    shoot_reader 1280x800 "$1" "$2" "$pdf" 0 modes PAGORA_OPEN_PDF_MODE=pdf PAGORA_REVIEW_READER=modes
    shoot_reader 600x900 "$1" "$2" "$pdf" 0 converting PAGORA_OPEN_PDF_MODE=pdf PAGORA_REVIEW_READER=converting
  done
else
  echo "PDF and image readers skipped: needs $pdf and mutool" >&2
fi

# The remote catalogue, served by scripts/fake_backend.py from the sample books, and the auto-scan
# settings: catalogue_<state>_<size>_<theme>_<language>.png for the list, the suggestions, the filter
# row, the empty and the error view, the filter sheet and a book's detail page; autoscan_<state>_...
# for no folder, two folders, a scan in progress and a result with failures.
if [ -d "$root/../shared/fixtures/epub" ]; then
  /usr/bin/python3 "$root/scripts/fake_backend.py" --port 0 >"$work/backend.log" 2>&1 &
  backend_pid=$!
  trap 'kill $backend_pid 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 50); do
    grep -q "http://" "$work/backend.log" && break
    sleep 0.2
  done
  backend="$(grep -o 'http://[0-9.:]*' "$work/backend.log" | head -1)"
  mkdir -p "$work/scan/Books" "$work/scan/Downloads"
  for state in list suggestions filters empty error sheet detail; do
    for size in 600x900 1280x800; do
      for theme in light dark; do
        for language in zh en; do
          url="$backend"
          [ "$state" = error ] && url="http://127.0.0.1:9"
          shot_name="catalogue_${state}_${size}_${theme}_${language}.png"
          shot_env=(PAGORA_REVIEW_CATALOG="$state" PAGORA_BACKEND_BASE_URL="$url" PAGORA_SCREENSHOT_DELAY_MS=2500)
          shoot "$size" "$theme" "$language"
        done
      done
    done
  done
  for state in empty folders scanning result; do
    for size in 600x900 1280x800; do
      for theme in light dark; do
        for language in zh en; do
          shot_name="autoscan_${state}_${size}_${theme}_${language}.png"
          shot_env=(PAGORA_REVIEW_AUTOSCAN="$state" PAGORA_REVIEW_SCAN_FOLDERS="$work/scan/Books:$work/scan/Downloads")
          shoot "$size" "$theme" "$language"
        done
      done
    done
  done
  shot_name=
  shot_env=()
  kill $backend_pid 2>/dev/null || true
fi

# The shelf: one library seeded once, copied into each run.
fixtures="$root/../shared/fixtures"
seeder="$build_dir/bench/pagora_seed_shelf"
if [ ! -d "$fixtures" ] || [ ! -x "$seeder" ]; then
  echo "shelf skipped: needs $fixtures and $seeder (cmake --build $build_dir --target pagora_seed_shelf)" >&2
  exit 0
fi
mkdir -p "$work/seeded" "$work/seed-home/config" "$work/seed-home/tmp"
HOME="$work/seed-home" XDG_DATA_HOME="$work/seeded" XDG_CONFIG_HOME="$work/seed-home/config" \
  TMPDIR="$work/seed-home/tmp" "$seeder" "$fixtures" >"$work/seed.log" 2>&1 || {
    echo "seeding the shelf failed (log follows)" >&2
    cat "$work/seed.log" >&2
    exit 1
  }
for view in grid list; do
  for size in 1280x800 600x900; do
    for theme in light dark; do
      for language in zh en; do
        shoot "$size" "$theme" "$language" "$view"
      done
    done
  done
done
shoot 600x900 light zh manage
shoot 1280x800 dark en manage
shoot 600x900 light zh tags
shoot 1280x800 dark en tags
# The imports: the import sheet, the progress overlay, the image mode prompt and the restore's
# dialogs (the confirmation and the password prompt), light/dark × zh/en.
for view in import overlay mode restore password; do
  for theme in light dark; do
    for language in zh en; do
      size=600x900
      [ "$theme" = dark ] && size=1280x800
      shoot "$size" "$theme" "$language" "$view"
    done
  done
done

# The notes, on the same seeded library (its first books carry notes, plus two free notes):
# notes_<view>_<size>_<theme>_<language>.png for the grouped and flat lists (portrait, and landscape
# with the detail pane), the detail, the capture sheet on a picture read by the host's OCR, the share
# preview, the comment dialog, the share dialog; and the exported posters themselves, three styles in both languages
# (poster_<style>_<language>.png).
# shoot_notes SIZE THEME LANGUAGE VIEW [NAME]
shoot_notes() {
  local size=$1 theme=$2 language=$3 view=$4
  shot_name="${5:-notes_${view//:/_}_${size}_${theme}_${language}.png}"
  shot_env=(PAGORA_REVIEW_SHELF= PAGORA_REVIEW_NOTES="$view")
  # The capture sheet is shot once the host's OCR has read its picture.
  [ "$view" = capture ] && shot_env+=(PAGORA_SCREENSHOT_DELAY_MS=8000)
  shoot "$size" "$theme" "$language" seeded
  shot_name=
  shot_env=()
}
for size in 600x900 1280x800; do
  for theme in light dark; do
    for language in zh en; do
      shoot_notes "$size" "$theme" "$language" grouped
    done
  done
  shoot_notes "$size" light zh flat
  shoot_notes "$size" dark en detail
  shoot_notes "$size" light en detail
done
shoot_notes 600x900 light zh capture
shoot_notes 1280x800 dark en capture
shoot_notes 600x900 light zh preview:classic:system
shoot_notes 600x900 light zh comment
shoot_notes 1280x800 dark en comment
shoot_notes 600x900 light zh share
shoot_notes 1280x800 dark en share
shoot_notes 1280x800 dark en preview:focus:en
for style in classic focus magazine; do
  for language in zh en; do
    shoot_notes 600x900 light "$language" "export:$style:$language" "poster_${style}_${language}.png"
  done
done


# The assistant's model settings page and sheets, on an empty library:
# models_<view>_<size>_<theme>_<language>.png for the page as stored ("empty"), with two profiles
# ("profiles"), the editor for a new and an existing profile, and a connection test answered by
# scripts/fake_model_service.py; mippo_<sheet>_<size>_<theme>_<language>.png for the info sheet with
# and without memory, the persona chooser and the memory details, full and empty.
fake_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$root/scripts/fake_model_service.py" --port "$fake_port" >"$work/fake_model_service.log" 2>&1 &
fake_pid=$!
trap 'kill "$fake_pid" 2>/dev/null; rm -rf "$work"' EXIT
# shoot_mippo SIZE THEME LANGUAGE KIND VIEW: KIND is models or mippo.
shoot_mippo() {
  local size=$1 theme=$2 language=$3 kind=$4 view=$5
  shot_name="${kind}_${view}_${size}_${theme}_${language}.png"
  if [ "$kind" = models ]; then
    shot_env=(PAGORA_REVIEW_MODELS="$view" PAGORA_REVIEW_MODEL_URL="http://127.0.0.1:$fake_port/v1")
  else
    shot_env=(PAGORA_REVIEW_MIPPO="$view")
  fi
  [ "$view" = test ] && shot_env+=(PAGORA_SCREENSHOT_DELAY_MS=2500)
  shoot "$size" "$theme" "$language"
  shot_name=
  shot_env=()
}
for size in 600x900 1280x800; do
  for theme in light dark; do
    for language in zh en; do
      for view in empty profiles editor-new editor-edit test; do
        shoot_mippo "$size" "$theme" "$language" models "$view"
      done
      for view in info info-empty persona memory memory-empty; do
        shoot_mippo "$size" "$theme" "$language" mippo "$view"
      done
    done
  done
done

# settings_<state>_<size>_<theme>_<language>.png: the Settings tab (developer mode on, so its section
# shows) and the dialogs, sheets and pages it opens (PAGORA_REVIEW_SETTINGS names the state).
shoot_settings() {
  local size=$1 theme=$2 language=$3 state=$4
  shot_name="settings_${state}_${size}_${theme}_${language}.png"
  shot_env=(PAGORA_REVIEW_SHELF= PAGORA_REVIEW_SETTINGS="$state")
  extra_prefs="is_dev_mode=b, 1"
  shoot "$size" "$theme" "$language"
  shot_name=
  shot_env=()
  extra_prefs=
}
for size in 600x900 1280x800; do
  for theme in light dark; do
    for language in zh en; do
      for state in main main_signedin language theme account account_email account_password account_signedin \
          feedback preview backup exporting success password logs viewer; do
        shoot_settings "$size" "$theme" "$language" "$state"
      done
    done
  done
done

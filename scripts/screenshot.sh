#!/usr/bin/env bash
# Writes review screenshots of the real application into OUT_DIR: the tab shell at 1280x800 and
# 600x900, in the light and the dark theme, in Chinese and in English (8 PNG files, named
# shell_<width>x<height>_<theme>_<language>.png).
#
# Each picture comes from its own run of the app under Xvfb, with its own temporary data, config and
# cache folders; the theme and the language are set through the app's preferences file before the
# start. BUILD_DIR (default: build) names the build to run.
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
app="$build_dir/host/minglan"
if [ ! -x "$app" ]; then
  echo "no app at $app: build it first (cmake --build $build_dir --target minglan)" >&2
  exit 1
fi

out="$1"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

shoot() {
  local size=$1 theme=$2 language=$3
  local name="shell_${size}_${theme}_${language}.png"
  local home="$work/$name"
  mkdir -p "$home/data" "$home/config/pagora" "$home/cache" "$home/tmp"
  # The preferences store's own format: each value tagged with its kind.
  cat > "$home/config/pagora/preferences.ini" <<INI
[General]
app_theme_style=s, $theme
app_locale=s, $language
INI
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    TMPDIR="$home/tmp" LANG=C.UTF-8 PAGORA_ANIMATIONS=0 \
    PAGORA_SCREENSHOT="$out/$name" PAGORA_WINDOW_SIZE="$size" \
    xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" "$app" >"$home/run.log" 2>&1 || {
      echo "failed: $name (log follows)" >&2
      cat "$home/run.log" >&2
      return 1
    }
  echo "$out/$name"
}

for size in 1280x800 600x900; do
  for theme in light dark; do
    for language in zh en; do
      shoot "$size" "$theme" "$language"
    done
  done
done

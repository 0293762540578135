#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format clang-tidy
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-pdf-dev
  qt6-multimedia-dev qt6-speech-dev qt6-speech-speechd-plugin qt6-speech-flite-plugin
  qt6-qpa-plugins qt6-declarative-dev libxkbcommon-dev libgl-dev qt6-image-formats-plugins
  # Qt's own texts (file dialogs, context menus) in the languages the app shows
  qt6-translations-l10n
  # libraries
  qcoro-qt6-dev libzip-dev libpugixml-dev nlohmann-json3-dev qtkeychain-qt6-dev libssl-dev
  libicu-dev libqrencode-dev libglib2.0-dev libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim tesseract-ocr-chi-tra
  # read-aloud: speech through speech-dispatcher and espeak-ng, narration clips through GStreamer,
  # a sound server with a null sink for the real-engine tests, soxi for clip lengths
  speech-dispatcher-espeak-ng espeak-ng gstreamer1.0-plugins-good gstreamer1.0-libav pulseaudio pulseaudio-utils sox
  # fonts
  fonts-noto-cjk fonts-noto-core fonts-noto-color-emoji
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 openssl
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth
  # load for checking that the tests hold on a busy machine (stress-ng --cpu N during make test)
  stress-ng
  # fuzzing (opt-in build, -DPAGORA_FUZZ=ON)
  clang libclang-rt-14-dev
  # benchmarks
  mupdf-tools pandoc tesseract-ocr
  # decoding the QR code of exported share posters in the tests
  zbar-tools
  # EPUB validation of the converters' output
  epubcheck default-jre-headless
  # the first-run walk-through (scripts/walkthrough.sh): keys and screenshots under Xvfb
  xdotool imagemagick
  # test data
  live-manual-epub ubuntu-packaging-guide-epub fortunes-zh debian-reference-zh-cn shared-mime-info libtasn1-doc gnuplot-doc
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

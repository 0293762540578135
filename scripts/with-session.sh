#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring, so the secure store
# talks to a real Secret Service. Without a display, an Xvfb server is started for the app.
set -euo pipefail

if [ -z "${PAGORA_IN_SESSION:-}" ]; then
  export PAGORA_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# A fresh login keyring in a private directory, created and unlocked with a throwaway password. The
# session gets its own runtime directory too: daemons put their sockets there, and sessions running
# side by side would otherwise share (and take over) one another's.
keyring_home=$(mktemp -d)
session_runtime=$(mktemp -d)
chmod 700 "$session_runtime"
export XDG_RUNTIME_DIR="$session_runtime"
audio_started=""
pulse_pid=""

# Ends one process by its id: TERM, then KILL after a grace period (a stuck speech-dispatcher ignores
# TERM).
end_process() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Cleaning up never changes the command's exit status: the daemons may already be gone (the speech
# daemon ends itself when idle and removes its pid file at any moment).
cleanup() {
  local status=$?
  set +e
  if [ -n "$audio_started" ]; then
    local pid_file="$session_runtime/speech-dispatcher/pid/speech-dispatcher.pid"
    local speechd_pid
    speechd_pid=$(cat "$pid_file" 2>/dev/null)
    if [ -n "$speechd_pid" ]; then
      # Its output modules first (children of the daemon, found by its id), then the daemon.
      for child in $(pgrep -P "$speechd_pid" || true); do end_process "$child"; done
      end_process "$speechd_pid"
    fi
    if [ -n "$pulse_pid" ]; then end_process "$pulse_pid"; fi
  fi
  rm -rf "$keyring_home" "$session_runtime"
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$keyring_home/keyrings"
eval "$(printf 'pagora-session' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-}"
# The daemon creates the login collection on first use; parallel first writes can race that
# ("Object does not exist at path .../collection/login"), so one write creates it up front. On a busy
# machine the daemon can take a while to start: wait until the collection answers on the bus, and stop
# loudly rather than run the tests against a keyring that is not there.
login_collection_ready() {
  printf 'ready' | secret-tool store --label='pagora session check' pagora session-check >/dev/null 2>&1 &&
    dbus-send --session --print-reply --dest=org.freedesktop.secrets \
      /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
      string:org.freedesktop.Secret.Collection string:Label >/dev/null 2>&1
}
deadline=$((SECONDS + 120))
until login_collection_ready; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "with-session: the keyring's login collection did not come up within 120 s" >&2
    exit 1
  fi
  sleep 0.2
done
secret-tool clear pagora session-check >/dev/null 2>&1 || true

# A sound server with one null sink, in the session's runtime directory, so that speech and narration
# play (silently) wherever the session runs, as root too; speech-dispatcher starts itself there on
# first use. Without PulseAudio installed the real-sound tests skip.
if command -v pulseaudio >/dev/null 2>&1; then
  audio_started=1
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix" --load="module-null-sink sink_name=pagora_null" \
    >/dev/null 2>&1 &
  pulse_pid=$!
  deadline=$((SECONDS + 30))
  until pactl info >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "with-session: PulseAudio did not start within 30 s; real-sound tests will skip" >&2
      break
    fi
    sleep 0.1
  done
  # One speech daemon for the whole session, started here and kept while the session runs: clients
  # that start it themselves race (only the first connects, the others fail with "already running"),
  # and one started by a client ends itself after 5 s without clients, so tests running side by side
  # would each start and race it again.
  if command -v speech-dispatcher >/dev/null 2>&1; then
    speech-dispatcher --run-daemon --timeout 0 >/dev/null 2>&1 || true
    deadline=$((SECONDS + 30))
    until [ -S "$session_runtime/speech-dispatcher/speechd.sock" ]; do
      if [ "$SECONDS" -ge "$deadline" ]; then
        echo "with-session: speech-dispatcher did not start within 30 s" >&2
        break
      fi
      sleep 0.1
    done
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ "$(basename "$1")" = "minglan" ]; then
  xvfb-run -a "$@"
else
  "$@"
fi

#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with an unlocked gnome-keyring, so the secure store
# talks to a real Secret Service. Without a display, an Xvfb server is started for the app.
set -euo pipefail

if [ -z "${PAGORA_IN_SESSION:-}" ]; then
  export PAGORA_IN_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

# A fresh login keyring in a private directory, created and unlocked with a throwaway password.
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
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

if [ -z "${DISPLAY:-}" ] && [ "$(basename "$1")" = "minglan" ]; then
  exec xvfb-run -a "$@"
fi
"$@"

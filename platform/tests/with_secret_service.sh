#!/bin/sh
# Runs a test inside a private session bus with its own unlocked keyring, so that the Secret
# Service backend is tested against a real service. The keyring daemon leaves when the bus
# ends, and the bus ends with the test. Without the daemon the test runs as it is (it skips what needs a service).
set -u
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_RUNTIME_DIR="$home" XDG_DATA_HOME="$home/data" dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"

#!/usr/bin/env bash
# Renders the view gallery into <build>/gallery inside a private D-Bus session
# with an unlocked Secret Service keyring in a temporary home folder, so that
# fixtures can store keychain items without touching the user's own keyring.
# An optional second argument renders only the views or states containing it.
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
filter="${2:-}"
session_home="$(mktemp -d "${TMPDIR:-/tmp}/vellumark-gallery-XXXXXX")"
trap 'rm -rf "$session_home"' EXIT

export HOME="$session_home"
export XDG_CONFIG_HOME="$session_home/.config"
export XDG_DATA_HOME="$session_home/.local/share"
export XDG_CACHE_HOME="$session_home/.cache"
export XDG_RUNTIME_DIR="$session_home/.runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
export VELLUMARK_ANIMATIONS=0

exec dbus-run-session -- bash -c '
    set -euo pipefail
    printf "vellumark-gallery" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$1/tests/gallery/vellumark_gallery" "$1/gallery" "$2"
' run-gallery "$build_dir" "$filter" 2> >(grep -v -E "Failed to set fd limit|dbus-daemon\[[0-9]+\]: \[session" >&2)

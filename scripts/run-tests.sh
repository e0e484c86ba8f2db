#!/usr/bin/env bash
# Runs every test with ctest inside a private D-Bus session, with an unlocked
# Secret Service keyring in a temporary home folder, so that keychain tests use
# a real Secret Service and nothing touches the user's own keyring.
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
session_home="$(mktemp -d "${TMPDIR:-/tmp}/vellumark-tests-XXXXXX")"
trap 'rm -rf "$session_home"' EXIT

export HOME="$session_home"
export XDG_CONFIG_HOME="$session_home/.config"
export XDG_DATA_HOME="$session_home/.local/share"
export XDG_CACHE_HOME="$session_home/.cache"
export XDG_RUNTIME_DIR="$session_home/.runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

jobs="${CTEST_JOBS:-$(nproc)}"
exec dbus-run-session -- bash -c '
    set -euo pipefail
    printf "vellumark-tests" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ctest --test-dir "$1" --output-on-failure --timeout 600 -j "$2"
' run-tests "$build_dir" "$jobs" 2> >(grep -v -E "Failed to set fd limit|dbus-daemon\[[0-9]+\]: \[session" >&2)

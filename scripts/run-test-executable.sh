#!/usr/bin/env bash
# Runs one test executable whole, its cases in a shuffled order, so that a
# case that depends on what an earlier one left behind fails. It runs in a
# private D-Bus session with a Secret Service keyring of its own, in a
# temporary home, so executables running side by side share nothing.
#
#   run-test-executable.sh <executable> [gtest arguments...]
#
# The order's seed is printed; VELLUMARK_TEST_SEED=<seed> repeats an order.
set -uo pipefail
executable="$1"
shift
seed="${VELLUMARK_TEST_SEED:-$(( (RANDOM * 32768 + RANDOM) % 99999 + 1 ))}"
session_home="$(mktemp -d "${TMPDIR:-/tmp}/vellumark-session-XXXXXX")"
trap 'rm -rf "$session_home"' EXIT

export HOME="$session_home"
export XDG_CONFIG_HOME="$session_home/.config"
export XDG_DATA_HOME="$session_home/.local/share"
export XDG_CACHE_HOME="$session_home/.cache"
export XDG_STATE_HOME="$session_home/.local/state"
export XDG_RUNTIME_DIR="$session_home/.runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

echo "Shuffled with seed $seed: VELLUMARK_TEST_SEED=$seed repeats this order."
command=("$executable" --gtest_shuffle --gtest_random_seed="$seed" "$@")
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null && command -v dbus-send >/dev/null; then
    # The keyring runs in the foreground of this script, so that it ends with
    # the session instead of outliving it with this script's output open.
    dbus-run-session -- bash -c '
        gnome-keyring-daemon --foreground --unlock --components=secrets \
            < <(printf "vellumark-tests") >/dev/null 2>&1 &
        keyring=$!
        for _ in $(seq 200); do
            dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
                string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
            sleep 0.05
        done
        "$@"
        status=$?
        kill "$keyring" 2>/dev/null
        wait "$keyring" 2>/dev/null
        exit "$status"
    ' run "${command[@]}" 2> >(grep --line-buffered -v -E "Failed to set fd limit|dbus-daemon\[[0-9]+\]: \[session" >&2)
    status=$?
else
    "${command[@]}"
    status=$?
fi
if (( status != 0 )); then
    echo "Failed with seed $seed; to repeat: VELLUMARK_TEST_SEED=$seed $0 $executable" \
         "(or $executable --gtest_shuffle --gtest_random_seed=$seed --gtest_filter=...)"
fi
exit "$status"

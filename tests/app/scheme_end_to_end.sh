#!/usr/bin/env bash
# End to end: both forms of the desktop entry validate; with the user's entry
# registered for "vellumark:" in a private home, a running vellumark under
# Xvfb receives an address opened through xdg-open (the second launch hands
# it over and ends) and opens the import sheet for it, on the address tab
# with that address, as read from outside the process through the
# accessibility tree (AT-SPI); nothing downloads.
#
#     scheme_end_to_end.sh <vellumark> <source dir>
set -euo pipefail

program="$1"
source_dir="$2"
work="$(mktemp -d)"
app_pid=""
bus_pid=""
cleanup() {
    if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
    if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Every outside address points at a closed loopback port.
export VELLUMARK_YTDLP_RELEASES_URL="http://127.0.0.1:9/releases"
export VELLUMARK_FFMPEG_BUILD_INFO_URL="http://127.0.0.1:9/ffmpeg"
export VELLUMARK_UPDATE_FEED_URL="http://127.0.0.1:9/feed"
export VELLUMARK_MODEL_HUB_URL="http://127.0.0.1:9/hub"
# xdg-open's generic path, the one a desktop without its own opener takes.
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
export QT_QPA_PLATFORM=xcb
# A private session bus started with the private home, so the services it
# starts (the accessibility bus, the keyring) live in that home as well.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid"
bus_pid="$(cat "$work/bus.pid")"
DBUS_SESSION_BUS_ADDRESS="$(cat "$work/bus.address")"
export DBUS_SESSION_BUS_ADDRESS
printf "vellumark-tests" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The widgets are published on the accessibility bus without a screen reader.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

python=""
for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c "import pyatspi" 2>/dev/null; then python="$candidate"; break; fi
done
[[ -n "$python" ]] || { echo "python3-pyatspi is missing" >&2; exit 1; }
english() { "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$source_dir/src/$1/strings/en.json" "$2"; }

desktop-file-validate "$source_dir/src/app/vellumark.desktop"
bash "$source_dir/scripts/register-url-scheme.sh" "$program"
entry="$XDG_DATA_HOME/applications/io.tessolin.Vellumark.desktop"
desktop-file-validate "$entry"
[[ "$(xdg-mime query default x-scheme-handler/vellumark)" == "io.tessolin.Vellumark.desktop" ]]

# The welcome sheet stays closed, so the only new window is the import sheet.
mkdir -p "$XDG_CONFIG_HOME/tessolin.io"
printf '[General]\nhasSeenWelcomeSheet=true\n' > "$XDG_CONFIG_HOME/tessolin.io/Vellumark.conf"

# The accessibility bus and its registry run before the program starts.
"$python" -c "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"
"$program" > "$work/app.log" 2>&1 &
app_pid=$!

wait_for() {
    local tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        if (( tries > 240 )); then echo "timed out: $1" >&2; cat "$work/app.log" >&2; return 1; fi
        sleep 0.25
    done
}
window_names() { xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*"' || true; }
wait_for 'window_names | grep -q "\"Vellumark\""'

address='vellumark://import?url=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D42'
xdg-open "$address"
wait_for 'window_names | grep -q "New Transcription"'
# One instance: the second launch handed the address over and ended.
[[ "$(pgrep -c -f "^$program" || true)" == "1" || "$(pgrep -c -x vellumark || true)" == "1" ]]
kill -0 "$app_pid"
# From outside: the sheet is on the address tab and its field holds the address.
sheet_title="$(english app "New Transcription…")"
sheet_title="${sheet_title%…}"
"$python" "$source_dir/tests/app/import_sheet_probe.py" "$app_pid" "$sheet_title" \
    "$(english import import.title)" "$(english import import.tab.url)" "$(english import import.url.title)" \
    "https://video.example/watch?v=42"
echo "import sheet opened by the running instance on the address tab with the address"

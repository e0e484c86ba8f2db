#!/usr/bin/env bash
# End to end: both forms of the desktop entry validate; with the user's entry
# registered for "vellumark:" in a private home, a running vellumark under
# Xvfb receives an address opened through xdg-open (the second launch hands
# it over and ends) and opens the import sheet for it; nothing downloads.
#
#     scheme_end_to_end.sh <vellumark> <source dir>
set -euo pipefail

program="$1"
source_dir="$2"
work="$(mktemp -d)"
app_pid=""
cleanup() {
    if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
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

desktop-file-validate "$source_dir/src/app/vellumark.desktop"
bash "$source_dir/scripts/register-url-scheme.sh" "$program"
entry="$XDG_DATA_HOME/applications/io.tessolin.Vellumark.desktop"
desktop-file-validate "$entry"
[[ "$(xdg-mime query default x-scheme-handler/vellumark)" == "io.tessolin.Vellumark.desktop" ]]

# The welcome sheet stays closed, so the only new window is the import sheet.
mkdir -p "$XDG_CONFIG_HOME/tessolin.io"
printf '[General]\nhasSeenWelcomeSheet=true\n' > "$XDG_CONFIG_HOME/tessolin.io/Vellumark.conf"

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
echo "import sheet opened by the running instance"

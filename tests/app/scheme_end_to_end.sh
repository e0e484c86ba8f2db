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
source "$source_dir/tests/app/desktop_session.sh"

desktop-file-validate "$source_dir/src/app/vellumark.desktop"
bash "$source_dir/scripts/register-url-scheme.sh" "$program"
entry="$XDG_DATA_HOME/applications/io.tessolin.Vellumark.desktop"
desktop-file-validate "$entry"
[[ "$(xdg-mime query default x-scheme-handler/vellumark)" == "io.tessolin.Vellumark.desktop" ]]

start_program vellumark "$program"
app_pid="$last_pid"
wait_for 'window_names | grep -q "\"Vellumark\""'

address='vellumark://import?url=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3D42'
xdg-open "$address"
wait_for 'window_names | grep -q "New Transcription"'
# One instance: the second launch handed the address over and ended. Only
# this session's processes count (other tests may run the program beside it).
instances() {
    local count=0 pid
    for pid in $(pgrep -f "^$program" || true); do
        if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME"; then
            count=$((count + 1))
        fi
    done
    echo "$count"
}
wait_for '[[ "$(instances)" == "1" ]]'
kill -0 "$app_pid"
# From outside: the sheet is on the address tab and its field holds the address.
sheet_title="$(english app "New Transcription…")"
sheet_title="${sheet_title%…}"
"$python" "$source_dir/tests/app/import_sheet_probe.py" "$app_pid" "$sheet_title" \
    "$(english import import.title)" "$(english import import.tab.url)" "$(english import import.url.title)" \
    "https://video.example/watch?v=42"
echo "import sheet opened by the running instance on the address tab with the address"

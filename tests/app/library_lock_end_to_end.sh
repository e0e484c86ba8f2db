#!/usr/bin/env bash
# End to end: one running vellumark writes a library at a time. Under Xvfb,
# a second start on the same library whose runtime folder differs (another
# session: the running instance's socket is out of its reach) tells the user
# that the library is open in another session, as read from outside through
# the accessibility tree, opens no window over it and ends once told; the
# first instance runs on. After the first is killed (-9), the next start
# takes the library at once and opens its window.
#
#     library_lock_end_to_end.sh <vellumark> <source dir>
set -euo pipefail

program="$1"
source_dir="$2"
source "$source_dir/tests/app/desktop_session.sh"
probe() { "$python" "$source_dir/tests/app/library_lock_probe.py" "$@"; }
toolbar_import="$(english app toolbar.import.help)"

start_program first "$program"
first_pid="$last_pid"
probe "$first_pid" opened "$toolbar_import" || { cat "$work/first.log" >&2; exit 1; }

other_runtime="$work/runtime-other"
mkdir -p "$other_runtime"
chmod 700 "$other_runtime"
start_program second env XDG_RUNTIME_DIR="$other_runtime" "$program" "https://video.example/watch?v=42"
second_pid="$last_pid"
probe "$second_pid" told "$(english app library.locked.title)" OK || { cat "$work/second.log" >&2; exit 1; }
status=0
wait "$second_pid" || status=$?
[[ "$status" != 0 ]] || { echo "the refused start ended with status 0" >&2; exit 1; }
kill -0 "$first_pid"
echo "a second start in another session was told and ended"

kill -9 "$first_pid"
wait "$first_pid" 2>/dev/null || true
start_program third "$program"
third_pid="$last_pid"
probe "$third_pid" opened "$toolbar_import" || { cat "$work/third.log" >&2; exit 1; }
if grep -q "open in another session" "$work/third.log"; then
    echo "the start after the kill was refused" >&2
    exit 1
fi
echo "the start after the kill took the library"

#!/usr/bin/env bash
# End to end: a new user's first start of vellumark under Xvfb shows the
# welcome sheet; with "don't show again" ticked it stays away at the next
# start, which also opens the window at the size it was left at; "Show
# Welcome Screen…" forgets the choice, so the start after shows it again.
# The program is worked from outside through the accessibility tree and
# quit from its menu between the starts.
#
#     welcome_sheet_end_to_end.sh <vellumark> <source dir>
set -euo pipefail

program="$1"
source_dir="$2"
source "$source_dir/tests/app/desktop_session.sh"
# A new user: no settings at all.
rm -f "$settings_file"

run_step() {
    local step="$1"
    start_program "vellumark-$step" "$program"
    local pid="$last_pid"
    wait_for 'window_names | grep -q "\"Vellumark\""'
    "$python" "$source_dir/tests/app/welcome_sheet_driver.py" "$pid" "$source_dir" "$step" \
        || { tail -40 "$work/vellumark-$step.log" >&2; exit 1; }
    # Quit from the menu: the program ends by itself.
    wait_for '! kill -0 "$pid" 2>/dev/null'
}

run_step dismiss-for-good
grep -qx 'hasSeenWelcomeSheet=true' "$settings_file" \
    || { echo "the choice is not in $settings_file" >&2; cat "$settings_file" >&2; exit 1; }
run_step stays-away
if grep -q '^hasSeenWelcomeSheet=' "$settings_file"; then
    echo "Show Welcome Screen left the choice in $settings_file" >&2
    exit 1
fi
run_step shows
echo "the welcome sheet followed the choice across three starts"

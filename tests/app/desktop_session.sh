# Sourced by the end-to-end scripts that run vellumark under Xvfb: a private
# home with its XDG folders, every outside address at a closed loopback
# port, a private session bus with an unlocked keyring and the accessibility
# bus, and helpers. The caller sets source_dir first; "work" is the scratch
# folder, removed on exit with every process started through start_program.

work="$(mktemp -d)"
started_pids=()
bus_pid=""
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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
export VELLUMARK_CLAUDE_BASE_URL="http://127.0.0.1:9/claude"
# The programs it starts (yt-dlp, ffmpeg) reach other hosts only through a
# proxy at the same closed port.
for variable in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do
    export "$variable=http://127.0.0.1:9"
done
export no_proxy="localhost,127.0.0.1,::1" NO_PROXY="localhost,127.0.0.1,::1"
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
export PYTHONPATH="$source_dir/tests/app${PYTHONPATH:+:$PYTHONPATH}"
english() { "$python" -c 'import sys, accessible_tree as t; print(t.english(*sys.argv[1:]))' "$source_dir" "$1" "$2"; }

# The welcome sheet stays closed, so the only new window is the one a test
# opens. A test adds its own settings to the file below the section line.
settings_file="$XDG_CONFIG_HOME/io.tessolin.Vellumark/settings.ini"
mkdir -p "$(dirname "$settings_file")"
printf '[General]\nhasSeenWelcomeSheet=true\n' > "$settings_file"

# Starts a program in the background, its output to $work/<name>.log; its
# process id in $last_pid. The accessibility bus and its registry run before.
start_program() {
    local name="$1"
    shift
    "$python" -c "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"
    "$@" > "$work/$name.log" 2>&1 &
    last_pid=$!
    started_pids+=("$last_pid")
}

wait_for() {
    local tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        if (( tries > 240 )); then echo "timed out: $1" >&2; cat "$work"/*.log >&2; return 1; fi
        sleep 0.25
    done
}
window_names() { xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*"' || true; }

#!/usr/bin/env bash
# End to end: vellumark runs under Xvfb in a private home with a model of the
# tiny shape (random weights) on disk; a driver outside the process works it
# through the accessibility tree. A web video served on loopback is imported
# through the "vellumark:" address, processed, processed again and deleted
# while that run goes: the run ends and the video, the export and the cache
# files go. A video of the user's own deleted mid-run the same way stays.
#
#     lecture_deletion_end_to_end.sh <vellumark> <model maker> <source dir>
set -euo pipefail

program="$1"
make_model="$2"
source_dir="$3"
source "$source_dir/tests/app/desktop_session.sh"

printf 'whisperModelID=openai_whisper-tiny\nconsolidationEnabled=false\n' >> "$settings_file"
# A snapshot folder of the model hub's cache, where a download puts the model.
model_folder="$XDG_CACHE_HOME/huggingface/hub/models--ggerganov--whisper.cpp/snapshots/5359861c739e955e79d9a303bcbc70fb988958b1/openai_whisper-tiny"
mkdir -p "$model_folder"
"$make_model" "$model_folder/ggml-tiny.bin" tiny > /dev/null

# 20 s of speech over four slides.
mkdir -p "$work/site/talks" "$HOME/Videos"
espeak-ng -w "$work/speech.wav" "Welcome to the lecture on thermodynamics. Today we look at entropy."
inputs=()
for slide in smptebars rgbtestsrc pal75bars yuvtestsrc; do
    inputs+=(-f lavfi -i "$slide=size=320x180:rate=10:duration=5")
done
ffmpeg -loglevel error "${inputs[@]}" -stream_loop -1 -i "$work/speech.wav" \
    -filter_complex "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0[v]" -map "[v]" -map 4:a -t 20 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/site/talks/Entropy.mp4"
cp "$work/site/talks/Entropy.mp4" "$HOME/Videos/Thermodynamics.mp4"

# The web video on a loopback port of the system's choice.
start_program site "$python" -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$work/site"
wait_for '[[ -s "$work/site.log" ]]'
address="http://127.0.0.1:$(head -1 "$work/site.log")/talks/Entropy.mp4"

start_program vellumark "$program"
app_pid="$last_pid"
wait_for 'window_names | grep -q "\"Vellumark\""'
"$python" "$source_dir/tests/app/lecture_deletion_driver.py" "$app_pid" "$program" "$source_dir" "$address" \
    "$HOME/Videos/Thermodynamics.mp4" || { tail -40 "$work/vellumark.log" >&2; exit 1; }

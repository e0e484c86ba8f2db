#!/usr/bin/env bash
# Runs every test executable whole, its cases in a shuffled order whose seed
# it prints (scripts/run-test-executable.sh: a private D-Bus session and
# Secret Service keyring for each), and the end-to-end scripts, with ctest.
# VELLUMARK_TEST_SEED=<seed> repeats an order; CTEST_JOBS sets how many run
# at once. `ctest -L case -R <name>` runs single cases, each in a process of
# its own.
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
ctest --test-dir "$build_dir" --label-exclude case --output-on-failure --timeout 1800 -j "$jobs"

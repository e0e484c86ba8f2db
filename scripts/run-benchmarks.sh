#!/usr/bin/env bash
# Runs every benchmark built under bench/ (never part of the tests).
set -euo pipefail
build_dir="$(cd "${1:-build}" && pwd)"
find "$build_dir/bench" -type f -executable -name '*_benchmark' | sort | while read -r benchmark; do
    echo "== $(basename "$benchmark")"
    "$benchmark"
done

#!/usr/bin/env bash
# Configures, builds and starts quillmate (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${QM_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TEST_ENDPOINTS=OFF >/dev/null
cmake --build "$build_dir" --parallel --target quillmate
exec "$build_dir/quillmate" "$@"

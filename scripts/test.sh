#!/usr/bin/env bash
# Configures (with the test endpoints on), builds and runs every test. The GL tests need a
# display: without one, an Xvfb server runs for the length of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${QM_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TEST_ENDPOINTS=ON
cmake --build "$build_dir" --parallel

source scripts/xvfb.sh
ensure_display
export QM_REQUIRE_DISPLAY=1
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"

#!/usr/bin/env bash
# Configures (with the test endpoints on), builds and runs every test. The GL tests need a
# display: without one, an Xvfb server runs for the length of the tests. The cloud tests talk to a
# document-store emulator started once for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${QM_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_TEST_ENDPOINTS=ON
cmake --build "$build_dir" --parallel

source scripts/xvfb.sh
ensure_display
export QM_REQUIRE_DISPLAY=1
source scripts/firestore_emulator.sh
# Without it the cloud tests fail with their own message, so the run goes on.
start_firestore_emulator || echo "Warning: running without the Firestore emulator" >&2
# The real-desktop tests run one at a time in a desktop of their own (scripts/linux_session.sh).
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" -LE linux "$@"
if command -v openbox >/dev/null && command -v dbus-run-session >/dev/null &&
   [ -x "$build_dir/quillmate_linux_tests" ]; then
  (unset DISPLAY; timeout 180 scripts/linux_session.sh \
    ctest --test-dir "$build_dir" --output-on-failure -L linux "$@")
fi

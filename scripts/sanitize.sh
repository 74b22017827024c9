#!/usr/bin/env bash
# Builds the core and the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer in a
# build folder of their own and runs the tests; nothing that needs a GL window is built.
# Arguments go to ctest (scripts/sanitize.sh -R Json, say).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QM_SANITIZE_BUILD_DIR:-build-sanitize}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON "${launcher[@]}"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --build "$build_dir" --parallel

source scripts/firestore_emulator.sh
start_firestore_emulator || echo "Warning: running without the Firestore emulator" >&2
# Without a display nothing reaches for a real window; this build has no GL renderer anyway.
env -u DISPLAY -u WAYLAND_DISPLAY ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" "$@"

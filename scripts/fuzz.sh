#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang 14 and runs them.
#   scripts/fuzz.sh               every harness for 15 seconds (what .ci/run does)
#   scripts/fuzz.sh NAME SECONDS  one harness for longer; NAME as in fuzz/corpus/ (json, rtf, ...)
# New inputs go to a scratch folder, so the committed seed corpus changes only by hand. A failing
# input is kept in the build folder's artifacts/ and named in the output.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QM_FUZZ_BUILD_DIR:-build-fuzz}
compiler=${QM_FUZZ_CXX:-clang++-14}

if [ $# -ne 0 ] && [ $# -ne 2 ]; then
  echo "usage: scripts/fuzz.sh [NAME SECONDS]" >&2
  exit 2
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S fuzz -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
  "${launcher[@]}" >/dev/null
cmake --build "$build_dir" --parallel

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build_dir/artifacts"

# One harness; a single input slower than 10 s counts as a failure (a hang or a quadratic path).
run_one() {
  local name=$1 seconds=$2
  local binary="$build_dir/fuzz_$name"
  if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$name" ]; then
    echo "fuzz: no harness named '$name'" >&2
    return 2
  fi
  mkdir -p "$scratch/$name"
  echo "fuzz: $name for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" \
    >"$scratch/$name.log" 2>&1 && return 0
  tail -n 60 "$scratch/$name.log"
  return 1
}

if [ $# -eq 2 ]; then
  run_one "$1" "$2"
  exit
fi

failed=()
while read -r target; do
  run_one "${target#fuzz_}" 15 || failed+=("${target#fuzz_}")
done <"$build_dir/fuzzers.txt"
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every harness ran clean"

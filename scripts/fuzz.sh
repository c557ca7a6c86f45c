#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 600) in the sanitizer build that scripts/sanitize.sh
# makes (built here when missing). New inputs collect in <build>/tests/fuzz/found/<target>, next to
# the committed seeds; a crash leaves its input there and stops the script.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: archive_record settings_files state_block
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(archive_record settings_files state_block); fi

build_dir="${ORLITH_SANITIZE_BUILD_DIR:-build-sanitize}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "No sanitizer build in $build_dir: run scripts/sanitize.sh first." >&2
  exit 2
fi
cmake --build "$build_dir" --parallel "${ORLITH_JOBS:-$(nproc)}" \
  $(printf -- '--target fuzz_%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_leaks=1 ${ASAN_OPTIONS:-}"
for t in "${targets[@]}"; do
  found="$build_dir/tests/fuzz/found/$t"
  mkdir -p "$found"
  echo "== fuzz_$t for ${seconds}s" >&2
  "$build_dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$found/" "$found" "tests/fuzz/corpus/$t"
done

#!/usr/bin/env bash
# Builds the plug-in's threaded suites with ThreadSanitizer and runs them: the playback renderer's
# render loop on an audio thread beside the heartbeat, the pool jobs and the reading thread, its
# render threads counted for allocations while the host edits and changes their regions, the
# document controller, and the component/host stand-ins. Not part of CI (it rebuilds JUCE
# instrumented); run it after changing anything the audio thread or the jobs touch.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir="${ORLITH_TSAN_BUILD_DIR:-build-tsan}"
flags="-fsanitize=thread -fno-omit-frame-pointer"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLITH_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target plugin_renderer_tests plugin_renderer_allocation_tests plugin_controller_tests platform_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 --parallel 4 -E '_NOT_BUILT$'

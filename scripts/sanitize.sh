#!/usr/bin/env bash
# Builds the whole project (no benchmarks) with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, together with the libFuzzer targets, and runs every test suite there,
# orlith-host's end-to-end tests and each fuzz target's short run included. Any leak, bad access or
# undefined behaviour fails the test that meets it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Paths relative to the checkout, so ccache (where it is installed) serves any clone.
export CCACHE_BASEDIR="$PWD"

build_dir="${ORLITH_SANITIZE_BUILD_DIR:-build-sanitize}"
jobs="${ORLITH_JOBS:-$(nproc)}"

# -O1 with line tables only: readable reports at a fraction of -O2 -g's build time.
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DORLITH_SANITIZE=ON -DORLITH_FUZZ=ON -DORLITH_BUILD_BENCH=OFF
cmake --build "$build_dir" --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 strict_string_checks=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 ${UBSAN_OPTIONS:-}"
# The editor-window tests start X servers of their own (Xvfb, and a window manager where a test
# needs one; every other suite is given a DISPLAY that reaches none): they run one at a time, after the others.
window_tests='^(Editor\.TheWindowOpensOnceClosesAndGoesBeforeItsProcessor|Editor\.TheWindowKeepsTheEditorsLimitsWhateverItsFrame|Editor\.TheWindowOpensWithinTheUsableAreaOfTheScreen|Editor\.TheWindowOpensOnTheMonitorUnderThePointer|Editor\.TheWindowKeepsASizeThePersonDraggedToAndNoOther|Editor\.UnderAWindowManagerTheFramedWindowOpensCentredWithinTheScreen|Editor\.OnXfwm4EveryOpenIsCentredFrameAndAll|Editor\.AWindowManagerThatTakesItsTimeFindsTheWindowWhereItAsked|Editor\.AtTheDesktopsScaleTheWindowIsLargerAndTheEditorKeepsItsOwnUnits|EditorWindow\.StaysOpenUntilCtrlCThenTheRunEndsWell|EditorWindow\.LeftAloneItStaysWhereItIsNamedAndWithinItsLimits)$'
# Many tests spend much of their time waiting on the programs they start: a few more at once than
# there are cores (twice as many, at most four more) keep the cores busy.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$((jobs + (jobs < 4 ? jobs : 4)))" --timeout 900 -E "$window_tests"
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -R "$window_tests"

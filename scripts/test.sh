#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Paths relative to the checkout, so ccache (where it is installed) serves any clone.
export CCACHE_BASEDIR="$PWD"

build_dir="${ORLITH_BUILD_DIR:-build}"
jobs="$(nproc)"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" --parallel "$jobs"
# The editor-window tests start X servers of their own (Xvfb, and a window manager where a test
# needs one; every other suite is given a DISPLAY that reaches none): they run one at a time, after the others.
window_tests='^(Editor\.TheWindowOpensOnceClosesAndGoesBeforeItsProcessor|Editor\.TheWindowKeepsTheEditorsLimitsWhateverItsFrame|Editor\.TheWindowOpensWithinTheUsableAreaOfTheScreen|Editor\.TheWindowOpensOnTheMonitorUnderThePointer|Editor\.TheWindowKeepsASizeThePersonDraggedToAndNoOther|Editor\.UnderAWindowManagerTheFramedWindowOpensCentredWithinTheScreen|Editor\.OnXfwm4EveryOpenIsCentredFrameAndAll|Editor\.AWindowManagerThatTakesItsTimeFindsTheWindowWhereItAsked|Editor\.AtTheDesktopsScaleTheWindowIsLargerAndTheEditorKeepsItsOwnUnits|EditorWindow\.StaysOpenUntilCtrlCThenTheRunEndsWell|EditorWindow\.LeftAloneItStaysWhereItIsNamedAndWithinItsLimits)$'
# Many tests spend much of their time waiting on the programs they start: a few more at once than
# there are cores (twice as many, at most four more) keep the cores busy.
ctest --test-dir "$build_dir" --output-on-failure --parallel "$((jobs + (jobs < 4 ? jobs : 4)))" --timeout 600 -E "$window_tests"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600 -R "$window_tests"

# The same suites under AddressSanitizer and UndefinedBehaviorSanitizer, with each fuzz target's
# short run.
bash scripts/sanitize.sh

#!/usr/bin/env bash
# The first run on a fresh machine: installs what the build needs, builds orlith-host with the
# MB Orlith plug-in, and runs its demo (a drum recording made on the spot, measured and aligned).
# Arguments go to the demo, e.g. scripts/demo.sh --out /tmp/orlith-demo
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir="${ORLITH_BUILD_DIR:-build}"
log="$(mktemp -t orlith-build.XXXXXX)"
trap 'rm -f "$log"' EXIT

echo "Building orlith-host and the plug-in in $build_dir (a few minutes the first time)..." >&2
if ! { cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build_dir" --target orlith-host --parallel "$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "The build failed (the log is above)." >&2
  exit 1
fi

"$build_dir/host/cli/orlith-host" demo "$@"

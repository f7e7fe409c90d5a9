#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json (release when none
# is given: build/ondavi and build/ondavi-frames).
#   scripts/build.sh [preset]
# ONDAVI_JOBS sets the number of parallel jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"${ONDAVI_JOBS:-$(nproc)}"

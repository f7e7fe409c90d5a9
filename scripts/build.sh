#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json (release when none
# is given: build/ondavi and build/ondavi-frames); further arguments go to
# `cmake --build` (for example --target NAME).
#   scripts/build.sh [preset [build options...]]
# ONDAVI_JOBS sets the number of parallel jobs (all processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
shift || true
# The presets' build directories: build/ for release, build-<preset>/ else.
dir=build-$preset
[[ $preset == release ]] && dir=build
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --preset "$preset" >/dev/null 2>"$log"; then
  # A directory made earlier with another generator: CMake asks for its
  # cache to go; the build outputs stay and are rebuilt as needed.
  if grep -q "Does not match the generator used previously" "$log"; then
    echo "build.sh: $dir was made with another generator; configuring it afresh"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    cmake --preset "$preset" >/dev/null
  else
    cat "$log" >&2
    exit 1
  fi
fi
cmake --build --preset "$preset" -j"${ONDAVI_JOBS:-$(nproc)}" "$@"

#!/bin/sh
# Measures the real program under a private Xvfb server: time until its
# window is visible and until the first frame shows, and its CPU time
# (user + system, from /proc/<pid>/stat) per second of idling over 5 s.
#   tools/measure.sh [build-dir]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ -x "$build/ondavi" ] || { echo "no $build/ondavi: build it first" >&2; exit 1; }
exec python3 "$here/tests/e2e/run_case.py" measure --binary "$build/ondavi"

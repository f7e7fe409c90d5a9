#!/bin/sh
# Measures the real program under a private Xvfb server:
#  - time from process start (just before its fork) until its window is
#    viewable and until the window first shows anything but black, timed by
#    tools/first_frame.c polling rows of the window with XGetImage every
#    0.25 ms; the median of several start-ups, with the CPU time the
#    program's live threads had used by then (schedstat, in ns);
#  - CPU time (user + system, /proc/<pid>/stat, all threads) per second while
#    the title scene runs, over 5 s from 1 s after the first frame (--settle
#    moves the start; the scroller is full from ~6 s), with each
#    thread's share (/proc/<pid>/task/*/schedstat);
#  - frames presented in one second (changes of the sampled rows);
#  - peak resident memory (VmHWM, and the child's ru_maxrss at its exit).
#   tools/measure.sh [build-dir] [--runs N] [--seconds S] [--settle S]
# The build directory (build/ when none is given; relative to the current
# directory) must be configured; the program and the timer are built in it.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
case "$1" in -*|"") ;; *) build=$1; shift ;; esac
[ -f "$build/CMakeCache.txt" ] || { echo "measure.sh: $build is no configured build directory (./scripts/run.sh makes build/)" >&2; exit 1; }
build=$(cd "$build" && pwd)
cmake --build "$build" --target ondavi ondavi_first_frame >/dev/null
exec python3 "$here/tools/measure.py" --binary "$build/ondavi" --first-frame "$build/ondavi_first_frame" "$@"

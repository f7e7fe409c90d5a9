#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, one step after the
# other through the presets of CMakePresets.json:
#   test   Release build (warnings are errors), unit, end-to-end and package
#          tests (build-test/), then the unit tests again with the kernels
#          capped at AVX2, at SSE2 and switched off (ONDAVI_SIMD)
#   asan   the unit tests again under AddressSanitizer and
#          UndefinedBehaviorSanitizer (build-asan/)
#   fuzz   scripts/fuzz.sh --check: the committed fuzz inputs and a bounded
#          run with a fixed seed (build-fuzz/)
# Each step passes or fails by its exit code; a test run is skipped (and
# counted as failed) when its build failed. The last line is the summary,
# and the exit code is non-zero when any step failed. ONDAVI_JOBS sets the
# number of parallel jobs (all processors by default).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=${ONDAVI_JOBS:-$(nproc)}
passed=0
failed=0
report=()

# Runs one step: "== name", the command's output, then its result and time.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
    report+=("passed  $name ($((SECONDS - start)) s)")
    return 0
  fi
  failed=$((failed + 1))
  report+=("FAILED  $name ($((SECONDS - start)) s)")
  return 1
}
skip() {
  failed=$((failed + 1))
  report+=("FAILED  $1 (not run: its build failed)")
}
build() { ONDAVI_JOBS=$jobs "$here/scripts/build.sh" "$1"; }

step "packages" "$here/scripts/setup.sh" --tests

if step "Release build" build test; then
  step "unit, end-to-end and package tests" ctest --preset test -j"$jobs"
  # The unit tests again from the same build with the software device's
  # kernels capped at each instruction set below the CPU's best and switched
  # off, so a CPU with only SSE2 is covered here too.
  for cap in off sse2 avx2; do
    step "unit tests, kernels capped at $cap" ctest --preset "unit-simd-$cap" -j"$jobs"
  done
else
  skip "unit, end-to-end and package tests"
  for cap in off sse2 avx2; do skip "unit tests, kernels capped at $cap"; done
fi

if step "sanitizer build" build asan; then
  step "unit tests under the sanitizers" ctest --preset asan -j"$jobs"
else
  skip "unit tests under the sanitizers"
fi

step "fuzzing (committed inputs, bounded run)" "$here/scripts/fuzz.sh" --check

echo
printf '%s\n' "${report[@]}"
echo "Summary: $passed passed, $failed failed"
[[ $failed -eq 0 ]]

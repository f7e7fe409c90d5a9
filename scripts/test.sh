#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# end-to-end tests, the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded run of the fuzz targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)
"$here/scripts/setup.sh" --tests

passed=0
failed=0
# Adds one ctest run's counts (from its "out of N" line in $1) to the totals.
count() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n1 || true)
  if [[ -z "$line" ]]; then failed=$((failed + 1)); return; fi
  local bad all
  bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + all - bad))
  failed=$((failed + bad))
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0

echo "== Release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DONDAVI_TESTS=ON -DONDAVI_BENCH=ON -DONDAVI_E2E=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300) | tee "$log" || status=1
count "$log"

echo "== Sanitizer build and unit tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDAVI_SANITIZE=ON -DONDAVI_TESTS=ON -DONDAVI_BENCH=OFF -DONDAVI_E2E=OFF >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" -L unit --timeout 600) | tee "$log" || status=1
count "$log"

if [[ -x "$here/scripts/fuzz.sh" ]]; then
  echo "== Fuzzing (bounded)"
  if "$here/scripts/fuzz.sh" --check; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
fi

echo "Summary: $passed passed, $failed failed"
exit $status

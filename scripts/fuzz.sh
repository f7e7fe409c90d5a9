#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz/*.cpp), built with clang in build-fuzz/
# (the fuzz preset of CMakePresets.json).
#
#   scripts/fuzz.sh --check          what the test command runs: every committed
#                                    seed and past finding once, then a bounded
#                                    run with a fixed seed (FUZZ_RUNS inputs per
#                                    target), the same inputs on every machine
#   scripts/fuzz.sh [target ...]     open-ended fuzzing, FUZZ_SECONDS (300) per
#                                    target, random seed, the corpus kept in
#                                    build-fuzz/corpus/ between runs
#
# Seeds live in tests/fuzz/seeds/<target>/, past findings in
# tests/fuzz/regressions/<target>/: when a run finds something, fix it and
# commit the input (kept in build-fuzz/artifacts/) under regressions/.
# Exits non-zero when a target crashes, leaks, hangs or runs out of memory.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=build-fuzz

check=0
if [[ "${1:-}" == "--check" ]]; then check=1; shift; fi

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (scripts/setup.sh --tests installs it)" >&2
  exit 1
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

"$here/scripts/build.sh" fuzz --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
common=(-rss_limit_mb=2048 -timeout=10 -max_len=65536)

# Runs one target; its output goes to a log that is shown when it fails.
run_target() {
  local target=$1 log=$2; shift 2
  if ! "$build/$target" "${common[@]}" "$@" >"$log" 2>&1; then
    echo "fuzz.sh: $target failed; see $log and $build/artifacts/" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}

status=0
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  seeds="tests/fuzz/seeds/$target"
  regressions="tests/fuzz/regressions/$target"
  artifacts=(-artifact_prefix="$build/artifacts/$target-")
  if [[ $check -eq 1 ]]; then
    # Every committed input once, by name, so a failure names its file.
    inputs=()
    for dir in "$regressions" "$seeds"; do
      [[ -d "$dir" ]] && while IFS= read -r f; do inputs+=("$f"); done < <(find "$dir" -type f | sort)
    done
    echo "== $target: ${#inputs[@]} committed inputs"
    if [[ ${#inputs[@]} -gt 0 ]]; then
      run_target "$target" "$build/$target-replay.log" "${artifacts[@]}" "${inputs[@]}" || { status=1; continue; }
    fi
    # A bounded run from the seeds alone with a fixed seed: the same inputs
    # every time, so its result depends on the code only.
    runs=${FUZZ_RUNS:-500000}
    corpus=$(mktemp -d)
    if [[ -d "$seeds" ]]; then cp "$seeds"/* "$corpus"/; fi
    echo "== $target: $runs inputs from seed 1"
    run_target "$target" "$build/$target.log" "${artifacts[@]}" -seed=1 -runs="$runs" -print_final_stats=1 \
      "$corpus" || status=1
    rm -rf "$corpus"
  else
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    seconds=${FUZZ_SECONDS:-300}
    dirs=("$corpus")
    [[ -d "$seeds" ]] && dirs+=("$seeds")
    [[ -d "$regressions" ]] && dirs+=("$regressions")
    echo "== $target for ${seconds}s"
    run_target "$target" "$build/$target.log" "${artifacts[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "${dirs[@]}" || status=1
  fi
  grep -hE "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" 2>/dev/null || true
done
exit $status

#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*.cpp) with clang in build-fuzz/,
# seeds a corpus for each and runs each for a bounded time. Exits non-zero
# when a target finds a crash, a leak, a hang or runs out of memory; the
# input that did it is kept in build-fuzz/artifacts/.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (30) each
#   FUZZ_SECONDS=300 scripts/fuzz.sh fuzz_picture_loader
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
seconds=${FUZZ_SECONDS:-30}
jobs=$(nproc)
build=build-fuzz

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (scripts/setup.sh --tests installs it)" >&2
  exit 1
fi

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDAVI_FUZZ=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# Small pictures of every kind the picture loader reads, as starting points.
seed_pictures() {
  local dir=$1
  mkdir -p "$dir"
  # The block the engine builds from a 2 x 2 image: 54-byte header, 32-bit
  # BI_RGB rows bottom row first.
  printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x20\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\x00\x00\x00\x00\xff\x00\x00\xff\x00\x00\x00\x00\x00\x00\x00' \
    >"$dir/engine.bmp"
  command -v convert >/dev/null || { echo "fuzz.sh: no ImageMagick convert, seeding the BMP only"; return 0; }
  local g="-size 16x12 gradient:red-blue"
  convert $g "$dir/rgb.png"
  convert $g -alpha set -channel A -evaluate set 50% +channel "$dir/rgba.png"
  convert $g -depth 16 "PNG48:$dir/rgb16.png"
  convert $g -colorspace Gray -depth 1 "$dir/grey1.png"
  convert $g -colorspace Gray -alpha set -channel A -fx 'i/w' +channel "PNG:$dir/greyalpha.png"
  convert $g -colors 8 "PNG8:$dir/palette.png"
  convert $g -alpha set -channel A -fx 'j/h' +channel -colors 8 "PNG8:$dir/palette-trns.png"
  convert $g -interlace PNG "$dir/interlaced.png"
  convert $g -quality 90 "$dir/baseline.jpg"
  convert $g -interlace JPEG "$dir/progressive.jpg"
  convert $g -colorspace Gray "$dir/grey.jpg"
  convert $g -colorspace CMYK "$dir/cmyk.jpg"
  convert $g -type TrueColor "BMP3:$dir/rgb24.bmp"
  convert $g -alpha set "BMP:$dir/rgba32.bmp"
  convert $g -colors 16 -type Palette "BMP3:$dir/palette.bmp"
  convert $g -define bmp:subtype=RGB565 "BMP:$dir/rgb565.bmp"
}

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts"
  mkdir -p "$corpus" "$artifacts"
  case "$target" in
    fuzz_picture*) seed_pictures "$build/seeds/$target" ;;
  esac
  seeds=()
  [[ -d "$build/seeds/$target" ]] && seeds=("$build/seeds/$target")
  echo "== $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" 2>"$build/$target.log"; then
    echo "fuzz.sh: $target failed; see $build/$target.log and $artifacts/" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/$target.log" || true
  fi
done
exit $status

#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages Ondavi needs that are missing.
#   scripts/setup.sh          packages to build and run
#   scripts/setup.sh --tests  also those the tests and benchmarks need
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl2-dev libx11-dev libxi-dev libxext-dev libjpeg-dev libpng-dev
          zlib1g-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core)
if [[ "${1:-}" == "--tests" ]]; then
  # ninja-build: the test command's presets build with Ninja.
  packages+=(ninja-build libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool imagemagick clang weston)
  # The package test: dpkg-shlibdeps and dpkg-deb, and the validators.
  packages+=(dpkg-dev desktop-file-utils appstream man-db)
  # xprop: the window's class and icon in the end-to-end cases.
  packages+=(x11-utils)
  # libFuzzer's runtime comes with clang's runtime package on Debian.
  clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1 || true)
  if [[ -n "$clang_major" ]]; then packages+=("libclang-rt-${clang_major}-dev"); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
# clang may have come in just now: its runtime package follows its version.
if [[ "${1:-}" == "--tests" && -z "${clang_major:-}" ]]; then
  clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "libclang-rt-${clang_major}-dev" >/dev/null || true
fi

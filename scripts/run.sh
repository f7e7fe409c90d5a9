#!/usr/bin/env bash
# Installs what is missing, builds, and runs Ondavi from the current directory
# (where it looks for vsid.exe, x64.exe and the game files).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" release
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display found (no X11 or Wayland session), so Ondavi cannot open its window; rendering a frame of the title scene instead."
  out="$PWD/ondavi-title.png"
  "$here/build/ondavi-frames" --frames 120 --out "$out" >/dev/null
  echo "Wrote $out"
  exit 0
fi
exec "$here/build/ondavi"

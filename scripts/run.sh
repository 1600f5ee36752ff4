#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# example content (headless when there is no display).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/deps.sh"
BUILD=${OV_BUILD_DIR:-$ROOT/build/release}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_TESTS=OFF -DOV_BENCH=OFF
cmake --build "$BUILD" -j "$(nproc)"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
fi
# With no argument the player reads bootstrap.txt from its working folder.
cd "$ROOT/examples/bootstrap"
exec "$BUILD/player/ovframework" "$@"

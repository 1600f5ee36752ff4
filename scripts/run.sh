#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# example project (headless when there is no display). Arguments replace the
# default command line, e.g. `bash scripts/run.sh scene.nms -r none -m none`.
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
cd "$ROOT/examples/bootstrap"
if (($# == 0)); then
  # The example project drawn by the OpenGL renderer, with the null mixer
  # (the audio mixers are not built yet); its script ends the run after
  # three seconds and prints what happens. The renderer's shader library and
  # pattern pictures are found by search path.
  set -- game.ngp -P -r gl2 -m none -C engine.cfg -S "$ROOT/data/shaders"
fi
exec "$BUILD/player/ovframework" "$@"

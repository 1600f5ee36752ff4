#!/usr/bin/env bash
# Makes the README's picture: the player draws the example scene with the
# OpenGL renderer (shader path, headless on the software driver) and its
# frame test keeps the last frame as examples/bootstrap/frame.png.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/deps.sh"
BUILD=${OV_BUILD_DIR:-$ROOT/build/frame}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_TESTS=ON -DOV_BENCH=OFF
cmake --build "$BUILD" -j "${OV_JOBS:-$(nproc)}" --target player_frame_tests
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
OV_FRAME_PNG="$ROOT/examples/bootstrap/frame.png" "$BUILD/tests/player/player_frame_tests" \
  --gtest_filter='PlayerFrames.*'
echo "Wrote $ROOT/examples/bootstrap/frame.png"

#!/usr/bin/env bash
# Installs what is missing, builds everything with clang, ASan and UBSan
# (unit tests and fuzz targets from one build) and runs every test; then
# builds the player and the unit tests with GCC as the run command does and
# runs those tests again.
set -euo pipefail
BUILD=${OV_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/test}
source "$(dirname "$0")/configure.sh" "$BUILD" \
  -DOV_SANITIZE=ON -DOV_FUZZ=ON -DOV_WERROR=ON -DOV_TESTS=ON -DOV_BENCH=ON
cmake --build "$BUILD" -j "$JOBS"
# The run command builds the player with the default compiler (GCC) at -O2:
# the unit tests run again in that configuration, where the optimiser and the
# allocator differ from the sanitizer build's (the end-to-end and fuzz tests
# stay in the sanitizer build). Its warnings come from the optimiser, not from
# the debug information, which is left out here to keep the build quick.
GCC_BUILD=${OV_GCC_BUILD_DIR:-$ROOT/build/test-gcc}
cmake -S "$ROOT" -B "$GCC_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DOV_WERROR=ON -DOV_TESTS=ON -DOV_BENCH=OFF
cmake --build "$GCC_BUILD" -j "$JOBS"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 900 "$@")
(cd "$GCC_BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 900 -E '^e2e\.' "$@")

#!/usr/bin/env bash
# Builds the stream tests with ThreadSanitizer and runs the ones whose
# decoder threads share streams and rings with the main thread.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${OV_TSAN_BUILD_DIR:-$ROOT/build/tsan}
JOBS=${OV_JOBS:-$(nproc)}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DOV_TSAN=ON -DOV_WERROR=ON -DOV_TESTS=ON -DOV_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target audio_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cd "$BUILD"
ctest -j "$JOBS" --output-on-failure --timeout 600 -R '^(ChannelStream|StreamRing|Stream)\.'

#!/usr/bin/env bash
# Builds the stream tests with ThreadSanitizer and runs the ones whose
# decoder threads share streams and rings with the main thread.
set -euo pipefail
BUILD=${OV_TSAN_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/tsan}
source "$(dirname "$0")/configure.sh" "$BUILD" \
  -DOV_TSAN=ON -DOV_WERROR=ON -DOV_TESTS=ON -DOV_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target audio_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
cd "$BUILD"
ctest -j "$JOBS" --output-on-failure --timeout 600 -R '^audio_tests\.(ChannelStream|StreamRing|Stream)$'

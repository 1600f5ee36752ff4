#!/usr/bin/env bash
# Writes docs/script-reference.md again from the registration tables, after
# a change to the script API (the test docs.script_reference fails until
# then).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/deps.sh"
BUILD=${OV_BUILD_DIR:-$ROOT/build/release}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_TESTS=OFF -DOV_BENCH=OFF
cmake --build "$BUILD" -j "${OV_JOBS:-$(nproc)}" --target script_reference
"$BUILD/tools/script_reference" "$ROOT/docs/script-reference.md"
echo "Wrote $ROOT/docs/script-reference.md"

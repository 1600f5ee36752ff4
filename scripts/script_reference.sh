#!/usr/bin/env bash
# Writes docs/script-reference.md again from the registration tables, after
# a change to the script API (the test docs.script_reference fails until
# then).
set -euo pipefail
source "$(dirname "$0")/release.sh"
cmake --build "$BUILD" -j "${OV_JOBS:-$(nproc)}" --target script_reference
"$BUILD/tools/script_reference" "$ROOT/docs/script-reference.md"
echo "Wrote $ROOT/docs/script-reference.md"

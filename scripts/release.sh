# The release build that the run command and the reference writer share,
# sourced by them: installs what is missing and configures the optimised
# build in BUILD; ROOT and BUILD stay set in the caller.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$ROOT/scripts/deps.sh"
BUILD=${OV_BUILD_DIR:-$ROOT/build/release}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOV_TESTS=OFF -DOV_BENCH=OFF

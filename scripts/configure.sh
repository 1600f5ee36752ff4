# The set-up the test scripts share, sourced by them:
#   source scripts/configure.sh <build-dir> [cmake options...]
# installs what is missing and configures a clang Debug build at -O1 in
# build-dir with the caller's options. ROOT, JOBS and the ccache settings
# stay set in the caller, whose builds need them too.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=${OV_JOBS:-$(nproc)}
bash "$ROOT/scripts/deps.sh"
# Let ccache share objects between clones of the repository in different folders.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
cmake -S "$ROOT" -B "$1" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  "${@:2}"

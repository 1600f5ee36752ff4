#!/usr/bin/env bash
# Runs the README's "Building by hand" commands as they are written there, so
# that a build a reader types by hand cannot break unseen:
# - the first block's configuration (the default compiler, Debug, nothing
#   optimised), built and tested for the interpreter only, which is the
#   library with compiler-specific options;
# - the second block, the data-race check with ThreadSanitizer, whole: the
#   threads, mutexes and log, and the channel streams on real Ogg files with
#   their decoder threads.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/deps.sh
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

# The section's fenced blocks, a command a line (continuations joined), each
# block ended by a line "--".
blocks=$(awk '
  /^## / { in_section = ($0 == "## Building by hand") }
  in_section && /^```/ { if (in_block) print "--"; in_block = !in_block; next }
  in_section && in_block {
    line = line $0
    if (line ~ /\\$/) { sub(/\\$/, "", line); next }
    print line; line = ""
  }' README.md)
dev_block=$(printf '%s\n' "$blocks" | awk '/^--$/ { exit } { print }')
tsan_block=$(printf '%s\n' "$blocks" | awk 'n == 1 && !/^--$/ { print } /^--$/ { n++ }')
dev_configure=$(printf '%s\n' "$dev_block" | grep -m1 '^cmake -S')
if [[ -z $dev_configure || -z $tsan_block ]]; then
  echo "README: the 'Building by hand' commands were not found" >&2
  exit 1
fi

echo "== $dev_configure"
bash -euo pipefail -c "$dev_configure"
dev_dir=$(printf '%s\n' "$dev_configure" | sed -E 's/.*-B ([^ ]+).*/\1/')
cmake --build "$dev_dir" --target squirrel squirrel_tests
(cd "$dev_dir" && ctest --output-on-failure --timeout 600 -R '^squirrel_tests\.')

# A clone with no conformance data beside it configures the same block with
# every other test and says once where the data goes.
lone_dir=$dev_dir-without-data
echo "== $dev_configure (without the conformance data)"
lone_log=$(env -u OV_REQUIRE_SQUIRREL_DATA bash -euo pipefail -c \
  "${dev_configure/-B $dev_dir/-B $lone_dir} -DOV_SQUIRREL_DATA=$lone_dir/no-data")
grep -q 'Squirrel conformance data not found' <<<"$lone_log" \
  || { echo "configure without the conformance data did not say where it goes" >&2; exit 1; }
lone_tests=$(cd "$lone_dir" && ctest -N)
if grep -q 'squirrel\.conformance\.' <<<"$lone_tests" || ! grep -q 'squirrel\.language\.' <<<"$lone_tests"; then
  echo "configure without the conformance data registered the wrong tests" >&2; exit 1
fi

while IFS= read -r command; do
  [[ -z $command ]] && continue
  echo "== $command"
  bash -euo pipefail -c "$command"
done <<<"$tsan_block"

#!/usr/bin/env bash
# Makes the README's pictures of the example game: the player plays it
# headless on the software GL driver at 800 x 600, one thirtieth of a second
# a frame, and grabs the display itself (the game's grab_folder definition)
# on the title and in each level, and has the raytracer draw the crate yard;
# the pictures become examples/game/{title,yard,yard_raytraced,hall}.png.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
bash "$ROOT/scripts/deps.sh"
BUILD=${OV_BUILD_DIR:-$ROOT/build/frame}
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_TESTS=ON -DOV_BENCH=OFF
cmake --build "$BUILD" -j "${OV_JOBS:-$(nproc)}" --target ovframework e2e_tga_to_png
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
GRABS=$(mktemp -d)
trap 'rm -rf "$GRABS"' EXIT
cd "$ROOT/examples/game"
# Left alone, the title takes the crate yard after eight seconds; the run
# ends in the second level.
"$BUILD/player/ovframework" game.ngp -P -r gl2 -m none -C engine.cfg -S ../bootstrap -S ../ui \
  -S "$ROOT/data/shaders" -I "$ROOT/tests/e2e/data/fixed_step.nut" -Df level_seconds 1.5 \
  -Ds grab_folder "$GRABS/" -time_live 120 > "$GRABS/log.txt" &
player=$!
for name in title yard yard_raytraced hall; do
  until [[ -f "$GRABS/$name.tga" ]]; do sleep 0.5; done
done
sleep 0.5
kill -TERM "$player" && wait "$player" || true
for name in title yard yard_raytraced hall; do
  "$BUILD/tests/e2e/e2e_tga_to_png" "$GRABS/$name.tga" "$ROOT/examples/game/$name.png"
  echo "Wrote $ROOT/examples/game/$name.png"
done

#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the
# example game (headless when there is no display). Arguments replace the
# default command line and run in the crate-yard example's folder, e.g.
# `bash scripts/run.sh scene.nms -r none -m none`; a first argument that is
# a folder (a game of one's own) runs the rest in that folder instead, e.g.
# `bash scripts/run.sh ~/mygame game.ngp -P -C engine.cfg`.
set -euo pipefail
source "$(dirname "$0")/release.sh"
cmake --build "$BUILD" -j "$(nproc)"
headless=0
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
  headless=1
fi
if (($# == 0)); then
  # The example game drawn by the OpenGL renderer with the default mixer;
  # it reads the crate-yard example's content and the menu's pictures by
  # search path, as it does the renderer's shader library and pattern
  # pictures. Headless, where nobody can take Quit, the run ends after
  # twenty seconds, through the title and both levels.
  cd "$ROOT/examples/game"
  set -- game.ngp -P -r gl2 -C engine.cfg -S ../bootstrap -S ../ui -S "$ROOT/data/shaders"
  if ((headless)); then set -- "$@" -time_live 20; fi
elif [[ -d "$1" ]]; then
  # The player looks for every name in the folder it runs in first, so a
  # game runs in its own folder.
  cd "$1"
  shift
else
  cd "$ROOT/examples/bootstrap"
fi
exec "$BUILD/player/ovframework" "$@"

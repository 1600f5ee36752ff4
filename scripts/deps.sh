#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libsdl2-dev libbullet-dev zlib1g-dev libfreetype-dev libstb-dev libopenal-dev
  libgl-dev libopengl-dev libegl-dev libgles-dev libgl1-mesa-dri mesa-utils
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld
  fonts-dejavu-core vorbis-tools sox lua5.4
  libdeflate-dev rapidjson-dev libturbojpeg0-dev locales
  xvfb xauth
)
# Peers of benchmarks that the build does without.
if [[ ${OV_BENCH_PEERS:-0} == 1 ]]; then PACKAGES+=(libembree-dev); fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
# A locale whose decimal separator is a comma: tests check that text meant
# for other programs (GLSL, documents) is written the same under it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

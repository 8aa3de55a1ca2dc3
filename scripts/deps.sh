#!/usr/bin/env bash
# Installs the Debian packages the build, the recorder and the tests need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config git python3
      libwxgtk3.2-dev libgl-dev libglu1-mesa-dev
      libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
      libcurl4-openssl-dev libssl-dev gettext ffmpeg
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth openbox mesa-utils libgl1-mesa-dri imagemagick x11-utils
      libfaketime faketime)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, the recorder and the tests need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config git python3
      libwxgtk3.2-dev libcairo2-dev libx11-dev libxext-dev libgl-dev libglu1-mesa-dev
      libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
      libcurl4-openssl-dev libssl-dev gettext ffmpeg
      googletest libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth openbox mesa-utils libgl1-mesa-dri imagemagick x11-utils
      wx3.2-i18n locales libfaketime faketime)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The toolkit's own texts in Finnish need the system's Finnish locale: generated as Debian does it,
# from its line in /etc/locale.gen, once.
if ! locale -a 2>/dev/null | grep -qix 'fi_FI\.utf-\?8'; then
  echo "Generating the locale fi_FI.UTF-8"
  if grep -q '^# *fi_FI.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(fi_FI.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fi_FI.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'fi_FI.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen > /dev/null
  fi
  $SUDO locale-gen
fi

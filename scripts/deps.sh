#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; skips what is present.
set -euo pipefail
PKGS=(build-essential cmake ninja-build ccache pkg-config openssl libssl-dev libgl-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-svg-dev libqt6svg6 qt6-httpserver-dev qt6-websockets-dev qcoro-qt6-dev nlohmann-json3-dev
  qt6-qpa-plugins qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qttest xvfb xauth imagemagick fonts-dejavu-core fonts-noto-core fonts-noto-color-emoji
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 iso-flags-svg curl iproute2
  trayer xdotool x11-utils libxcb1-dev librsvg2-bin
  clang libclang-rt-14-dev llvm libyaml-dev
  ${OVRIN_EXTRA_PACKAGES:-})
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

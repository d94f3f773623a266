#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again:
# it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev openssl
  libexpat1-dev
  libjson-c-dev
  libxmlrpcpp-dev
  libpcre3-dev
  zlib1g-dev
  libtag1-dev
  libchromaprint-dev libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  lame ffmpeg
  # Recordings nobody on the project made, for the identification tests
  # (freedroid-data and chromium-bsu-data: short jingles and music loops).
  abe-data tecnoballz-data freedroid-data chromium-bsu-data
  xvfb xauth x11-utils imagemagick
  # A library folder on an exFAT drive (no hard links), for the store's tests.
  exfat-fuse exfatprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

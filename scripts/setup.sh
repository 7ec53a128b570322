#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, through
# sudo when not root; without sudo it names the command for root to run.
# Quick when everything is already there; runs apt-get update only when needed.
set -euo pipefail

packages=(
    cmake g++ make pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-wayland qt6-webengine-dev
    qt6-translations-l10n
    libgl-dev libegl-dev
    zlib1g-dev libminizip-dev libjpeg-dev libpng-dev libtiff-dev
    xvfb xauth x11-utils xdotool fonts-wqy-zenhei
    libjpeg-turbo-progs zip unzip p7zip-full libarchive-tools python3 imagemagick
    unicode-data
    desktop-file-utils appstream lintian dpkg-dev
    clang libclang-rt-14-dev
    btrfs-progs
    at-spi2-core python3-pyatspi dbus
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    {
        echo "setup.sh: these Debian packages are missing: ${missing[*]}"
        echo "Installing them needs root, and this machine has no sudo. As root, run"
        echo "    apt-get install ${missing[*]}"
        echo "(for instance through su -), then run this script again."
    } >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; then
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, if any are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev zlib1g-dev libminizip-dev libblkid-dev
  dosfstools mtools fdisk ntfs-3g exfatprogs exfat-fuse attr sleuthkit unzip python3 bsdextrautils
  clang libclang-rt-14-dev time
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libxcb1-dev fonts-liberation xvfb xauth xdotool x11-apps
  libchm-dev fp-utils fonts-dejavu-core
  desktop-file-utils appstream groff-base dpkg-dev
  libburn-dev libisofs-dev xorriso
  libewf-dev libvhdi-dev libvmdk-dev libqcow-dev ewf-tools qemu-utils
  libfuse3-dev fuse3 rsync
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# As root it runs apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libgl-dev
  zlib1g-dev libminizip-dev libcli11-dev
  libewf-dev libvmdk-dev libvhdi-dev libqcow-dev ewf-tools qemu-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xfsprogs e2fsprogs dosfstools mtools ntfs-3g makefs fdisk xorriso sleuthkit
  exfatprogs exfat-fuse
  xz-utils python3 time default-jdk-headless
  imagemagick sox lame ffmpeg qpdf unzip
  zip p7zip bzip2 sqlite3 flac ghostscript libimage-exiftool-perl libjpeg-turbo-progs libjpeg62-turbo-dev
  fonts-dejavu-core fonts-urw-base35 zstd lz4 openssl
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  xvfb xauth
  dpkg-dev help2man man-db desktop-file-utils
  sleuthkit
)
# The benchmarks (bench/) compare against these peers and time with these tools.
if [ "${ZARORURA_BENCH_DEPS:-0}" = 1 ] || [ "${1:-}" = "--bench" ]; then
  packages+=(testdisk foremost scalpel time bc)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:"
  echo "  apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
fi

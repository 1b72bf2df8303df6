#!/usr/bin/env bash
# Installs the Debian packages of the named groups that are not installed yet.
#   scripts/deps.sh build [gui] [program] [fixtures] [second-opinion]
set -euo pipefail

pkgs=()
for group in "$@"; do
  case "$group" in
    build)    pkgs+=(g++ cmake ninja-build pkg-config zlib1g-dev libjpeg62-turbo-dev libgtest-dev googletest libbenchmark-dev) ;;
    fuzz)     pkgs+=(clang-14 libclang-rt-14-dev) ;;
    gui)      pkgs+=(qt6-base-dev qt6-image-formats-plugins shared-mime-info fonts-liberation locales) ;;
    # The program started under a virtual X server, clicked and photographed.
    program)  pkgs+=(xvfb xauth xdotool imagemagick) ;;
    # Tools some tests run as a second opinion on images the tests write.
    second-opinion) pkgs+=(ldmtool) ;;
    fixtures) pkgs+=(dosfstools mtools ntfs-3g fdisk gdisk faketime xz-utils attr imagemagick ghostscript zip testdisk sleuthkit python3 ffmpeg lame vorbis-tools mkvtoolnix abcmidi libimage-exiftool-perl libjpeg-turbo-progs qpdf) ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

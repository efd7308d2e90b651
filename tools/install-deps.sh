#!/usr/bin/env bash
# Installs every Debian/Ubuntu package needed to build, test and benchmark kxinventory.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config clang \
  libboost-filesystem1.74-dev libboost-locale1.74-dev libboost-dev \
  libcurl4-openssl-dev libpugixml-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  python3 tzdata util-linux iproute2 pciutils dmidecode procps shellcheck \
  nginx openssl curl libplist-dev libplist-utils \
  >/dev/null
# rpm and rpmbuild: the recorded machines (test_machines) build real rpm databases; bzip2
# and xz-utils unpack the shared /proc and /sys dumps some of them are built from.
apt-get install -y -qq --no-install-recommends rpm bzip2 xz-utils >/dev/null

#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages needed to build kxinventory and to run it on this machine
# (what tools/try-it.sh needs): compiler, CMake, the libraries, and the commands the collection
# script reads. tools/install-deps.sh adds what the tests and benchmarks need.
set -euo pipefail
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Build: compiler and CMake; Boost 1.74 (filesystem, header-only parts), libcurl, pugixml.
# Run: the collection script's commands; python3 for try-it's throw-away upload receiver.
apt-get install -y -qq --no-install-recommends \
  build-essential cmake \
  libboost-filesystem1.74-dev libboost1.74-dev libcurl4-openssl-dev libpugixml-dev \
  util-linux iproute2 pciutils dmidecode procps \
  python3 \
  >/dev/null

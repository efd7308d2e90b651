#!/usr/bin/env bash
# Builds the release packages: the portable agent and kxdump (Boost, pugixml and the C++ runtime
# linked in; glibc and libcurl.so.4 shared) compiled inside a Debian 11 root, so that they run on
# every glibc-based distribution from glibc 2.31 on, and the .deb and .rpm made from them.
#
#   tools/build-release.sh [OUTPUT_DIR]        (default: build-release-packages)
#
# The root is made with debootstrap on first use and kept in KX_RELEASE_ROOT (default
# build-release-root); KX_MIRROR names the Debian archive, KX_JOBS the build jobs.
# Needs root (debootstrap, chroot) and the commands debootstrap, unshare and git.
set -euo pipefail
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/.."
source_dir=$(pwd)
out=$(realpath -m "${1:-build-release-packages}")
root=$(realpath -m "${KX_RELEASE_ROOT:-build-release-root}")
mirror=${KX_MIRROR:-http://deb.debian.org/debian}
jobs=${KX_JOBS:-$(nproc)}
# GCC 10, CMake 3.18, Boost 1.74, pugixml 1.11, libcurl 7.74 and glibc 2.31; rpm for CPack's
# RPM generator.
packages=g++,make,cmake,libboost-filesystem1.74-dev,libboost1.74-dev,libcurl4-openssl-dev
packages=$packages,libpugixml-dev,rpm
# What the package needs at run time, so that the package test can install it into this root.
packages=$packages,procps,iproute2

if [ ! -e "$root/.kx-build-root" ]; then
    echo "== Making the Debian 11 build root in $root (debootstrap from $mirror)"
    rm -rf "$root"
    debootstrap --variant=minbase --include="$packages" bullseye "$root" "$mirror" \
        >"$root.log" 2>&1 || { tail -n 30 "$root.log" >&2; exit 1; }
    touch "$root/.kx-build-root"
fi

echo "== Building in the Debian 11 root"
rm -rf "$root/src" "$root/build"
mkdir -p "$root/src"
# The working tree as it stands, without build folders and other ignored files.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
        [ -e "$f" ] && printf '%s\0' "$f"
    done | tar --null -T - -cf - | tar -xf - -C "$root/src"
cat >"$root/src/.kx-release-build" <<SCRIPT
set -e
cmake -S /src -B /build -DCMAKE_BUILD_TYPE=Release -DKX_PORTABLE=ON -DKX_BUILD_TESTS=OFF \\
    -DKX_BUILD_BENCH=OFF
cmake --build /build -j $jobs
cd /build
cpack -G "DEB;RPM"
SCRIPT
build_log="$root/build.log"
# /proc for the compilers, mounted in a private namespace so it goes away with the build.
# shellcheck disable=SC2016 # expanded by the inner shell
if ! unshare --mount --propagation private \
    sh -c 'mount -t proc proc "$0/proc" && exec chroot "$0" sh /src/.kx-release-build' "$root" \
    >"$build_log" 2>&1; then
    tail -n 60 "$build_log" >&2
    echo "$0: the build failed (full output: $build_log)" >&2
    exit 1
fi
mkdir -p "$out"
rm -f "$out"/kxinventory*.deb "$out"/kxinventory*.rpm
cp "$root"/build/kxinventory*.deb "$root"/build/kxinventory*.rpm "$out/"
ls -l "$out"/kxinventory*

#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, runs the installed agent once against a
# receiver on 127.0.0.1, then removes and purges the package. Runs as root; leaves the machine
# as it found it (the package is removed on every way out).
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$(pwd)

build_dir=${KX_PACKAGE_BUILD_DIR:-build-package}
jobs=${KX_JOBS:-$(nproc)}
share=/usr/local/share/kxinventory
units=/usr/local/lib/systemd/system
wants=/etc/systemd/system/timers.target.wants/kxinventory.timer
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

if [ "$(id -u)" -ne 0 ]; then
    echo "$0: must run as root (installs a package)" >&2
    exit 2
fi
if dpkg-query -W -f='${Status}' kxinventory 2>/dev/null | grep -q installed; then
    echo "$0: the kxinventory package is already installed; remove it first" >&2
    exit 2
fi
# A `cmake --install` copy would be overwritten and then deleted with the package.
for f in /usr/local/sbin/kxinventory /usr/local/bin/kxdump "$share/linuxinventory.sh"; do
    if [ -e "$f" ]; then
        echo "$0: $f exists outside any package; refusing to overwrite it" >&2
        exit 2
    fi
done

tmp=$(mktemp -d /tmp/kxinventory-package.XXXXXX)
cleanup() {
    rm -f "$share/config.ini"
    if dpkg-query -W -f='${Status}' kxinventory 2>/dev/null | grep -q 'ok installed\|config-files'; then
        dpkg -P kxinventory >/dev/null 2>&1 || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Building the package in $build_dir"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
    -DKX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" >/dev/null
(cd "$build_dir" && rm -f ./*.deb && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(kxinventory VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$build_dir/kxinventory_${version}_$(dpkg --print-architecture).deb"
check "package file is named $(basename "$deb")" test -f "$deb"
[ -f "$deb" ] || exit 1

echo "== Package contents and metadata"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libcurl4 libpugixml1v5 libboost-filesystem1.74.0 iproute2; do
    check "depends on $lib" grep -q "\\b$lib\\b" <<<"$depends"
done
dpkg-deb -c "$deb" >"$tmp/contents"
while read -r mode path; do
    check "ships $path with mode $mode" grep -qE "^$mode .* \\.$path\$" "$tmp/contents"
done <<EOF
-rwxr-xr-x /usr/local/sbin/kxinventory
-rwxr-xr-x /usr/local/bin/kxdump
-rwxr-xr-x $share/linuxinventory.sh
-rw-r--r-- $share/config.ini.example
-rw-r--r-- $units/kxinventory.service
-rw-r--r-- $units/kxinventory.timer
EOF
check "ships no config.ini" bash -c "! grep -q '/config.ini\$' '$tmp/contents'"
check "ships nothing under /var" bash -c "! grep -q ' ./var/' '$tmp/contents'"

echo "== Installing"
if ! dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    # Dependencies the CI image lacks come from the archive.
    apt-get install -f -y -qq >>"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; exit 1; }
fi
check "package installed" bash -c "dpkg-query -W -f='\${Status}' kxinventory | grep -q 'ok installed'"
if command -v systemctl >/dev/null; then
    check "daily timer enabled" test -L "$wants"
fi
if command -v systemd-analyze >/dev/null; then
    check "unit files pass systemd-analyze verify" \
        systemd-analyze verify "$units/kxinventory.service" "$units/kxinventory.timer"
fi
check "example settings parse as XML" python3 -c \
    "import sys, xml.dom.minidom as m; m.parse(sys.argv[1])" "$share/config.ini.example"

echo "== One run of the installed agent against a loopback receiver"
started=$(date +%s)
bash "$source_dir/tools/loopback-run.sh" --private-work /usr/local/sbin/kxinventory \
    "$tmp/received" >"$tmp/run.log" 2>&1 || fail "loopback run failed"
echo "run took $(($(date +%s) - started)) s"
sed 's/^/  | /' "$tmp/run.log"
shopt -s nullglob
hw=("$tmp/received"/KX-0-12*.dat)
sw=("$tmp/received"/KX-0-01*.dat)
check "one hardware file arrived" test ${#hw[@]} -eq 1
check "one software file arrived" test ${#sw[@]} -eq 1
check "both uploads succeeded" test "$(grep -c 'アップロード成功\[' "$tmp/run.log")" -eq 2
check "no upload error" bash -c "! grep -q '^upload err' '$tmp/run.log'"
check "agent ended" grep -qx end "$tmp/run.log"
check "receiver saw the connection check" grep -q '^HEAD / 200' "$tmp/received/requests.log"
for f in "${hw[@]}" "${sw[@]}"; do
    name=$(basename "$f")
    check "$name decodes with the installed kxdump" \
        bash -c "/usr/local/bin/kxdump '$f' >'$tmp/$name.json'"
    check "$name ends with the trailer" bash -c "[ \"\$(tail -c 7 '$f')\" = KX20EOF ]"
done
if [ ${#hw[@]} -eq 1 ]; then
    check "hardware file names this host" grep -q "\"$(hostname -s)\"" "$tmp/$(basename "${hw[0]}").json"
fi

echo "== Removing"
echo '<kxinventory><Config><Server>x</Server></Config></kxinventory>' >"$share/config.ini"
chmod 0600 "$share/config.ini"
work_before=$(ls -A /var/tmp/kxinventory 2>/dev/null || echo absent)
dpkg -r kxinventory >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -r"; }
for f in /usr/local/sbin/kxinventory /usr/local/bin/kxdump "$share/linuxinventory.sh" \
    "$units/kxinventory.service" "$units/kxinventory.timer" "$wants"; do
    check "removal deletes $f" test ! -e "$f"
done
for dir in /usr/local/bin /usr/local/sbin /usr/local/lib /usr/local/share; do
    check "removal keeps the system directory $dir" test -d "$dir"
done
check "removal keeps the admin's config.ini" test -f "$share/config.ini"
check "removal leaves /var/tmp/kxinventory alone" \
    test "$(ls -A /var/tmp/kxinventory 2>/dev/null || echo absent)" = "$work_before"
dpkg -P kxinventory >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -P"; }
check "purge deletes config.ini (it holds the password)" test ! -e "$share/config.ini"
check "purge deletes the emptied install directory" test ! -e "$share"
check "purge keeps the system directory /usr/local/sbin" test -d /usr/local/sbin

if [ "$failures" -ne 0 ]; then
    echo "package test: $failures check(s) failed" >&2
    exit 1
fi
echo "package test passed"

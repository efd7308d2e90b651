#!/usr/bin/env bash
# Release package test. Builds the portable .deb and .rpm in a Debian 11 root
# (tools/build-release.sh), then checks:
#  - both binaries of both packages: no symbol needs a glibc newer than 2.31, nothing but libc,
#    libm, libcurl and the loader is needed, libcurl's functions carry no version tag;
#  - lintian on the .deb: no error and no warning that is not overridden with its reason;
#  - the .rpm: its file list (the .deb's product files, byte for byte), its requirements, and an
#    install into an empty root with the rpm tools;
#  - in Debian 11, 12 and 13 roots (debootstrap): install, the work directory made root's, one
#    run of the installed agent against a receiver on 127.0.0.1, decoding with the installed
#    kxdump, removal and purge; in the Debian 13 root the .rpm goes through the same run.
# Runs as root and changes nothing outside its work folder (KX_PACKAGE_WORK, default
# build-package): every root is used through an overlay inside a private mount namespace, so the
# debootstrapped roots stay pristine and are reused by the next run of this script.
# shellcheck disable=SC2317 # the checks' helpers are called through check()
set -euo pipefail
# shellcheck source=../../tools/as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../../tools/as-root.sh"
as_root "$0" "$@"
cd "$(dirname "$0")/../.."
source_dir=$(pwd)
work=$(realpath -m "${KX_PACKAGE_WORK:-build-package}")
mirror=${KX_MIRROR:-http://deb.debian.org/debian}
max_glibc=2.31
share=/usr/local/share/kxinventory
units=/usr/local/lib/systemd/system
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
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$1: $failures check(s) failed" >&2
        exit 1
    fi
    echo "$1 passed"
}

# The files both packages install, with their modes (what `cmake --install` installs as well).
product_files() {
    cat <<EOF
-rwxr-xr-x /usr/local/sbin/kxinventory
-rwxr-xr-x /usr/local/bin/kxdump
-rwxr-xr-x $share/linuxinventory.sh
-rw-r--r-- $share/config.ini.example
-rw-r--r-- $units/kxinventory.service
-rw-r--r-- $units/kxinventory.timer
-rw-r--r-- /usr/local/lib/tmpfiles.d/kxinventory.conf
-rw-r--r-- /usr/local/share/man/man8/kxinventory.8
-rw-r--r-- /usr/local/share/doc/kxinventory/README.md
-rw-r--r-- /usr/share/doc/kxinventory/copyright
-rw-r--r-- /usr/share/doc/kxinventory/changelog.gz
EOF
    if [ -e "$source_dir/packaging/man/kxdump.1" ]; then
        echo "-rw-r--r-- /usr/local/share/man/man1/kxdump.1"
    fi
}

# ---------------------------------------------------------------------------------------------
# One release's install test, run by the main part below inside its own mount namespace:
#   run.sh --in-root NAME LOWER_ROOT DEB [RPM]
if [ "${1:-}" = --in-root ]; then
    name=$2
    lower=$3
    deb=$4
    rpm_file=${5:-}
    run_dir="$work/run-$name"
    rm -rf "$run_dir"
    mkdir -p "$run_dir/upper" "$run_dir/overlay-work" "$run_dir/root"
    root="$run_dir/root"
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$run_dir/upper,workdir=$run_dir/overlay-work" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    in_root() { chroot "$root" "$@"; }
    decode_in_root() { chroot "$root" /usr/local/bin/kxdump "/tmp/$1" >"$2"; }
    # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
    deb_installed() { in_root dpkg-query -W -f='${Status}' kxinventory | grep -q 'ok installed'; }
    # Through a file: grep -q leaving early would fail the pipe under pipefail.
    tmpfiles_has_entry() {
        in_root systemd-tmpfiles --cat-config >"$run_dir/tmpfiles.txt" &&
            grep -q '^d /var/tmp/kxinventory ' "$run_dir/tmpfiles.txt"
    }

    # One run of the installed agent against a receiver outside the root (the root shares this
    # machine's network): the files arrive, both uploads succeed, the installed kxdump reads
    # them. Args: LABEL [PACKAGE_LISTED_IN_SOFTWARE_FILE]
    agent_run() {
        local label=$1 listed=${2:-} received="$run_dir/received-$1" port password
        mkdir -p "$received"
        password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
        rm -f "$run_dir/port"
        python3 "$source_dir/tools/receiver.py" --dir "$received" --port-file "$run_dir/port" \
            --user kxinventory --password "$password" --expect 2 --time-limit 300 \
            --log "$received/requests.log" &
        local receiver=$!
        for _ in $(seq 100); do
            [ -s "$run_dir/port" ] && break
            sleep 0.1
        done
        port=$(cat "$run_dir/port" 2>/dev/null || echo 0)
        (
            umask 077
            printf '<kxinventory><Config><Server>127.0.0.1</Server><Port>%s</Port><SSL>0</SSL>%s</Config></kxinventory>\n' \
                "$port" "<Username>kxinventory</Username><Password>$password</Password>" \
                >"$root$share/config.ini"
        )
        timeout 600 chroot "$root" /usr/local/sbin/kxinventory >"$received/run.log" 2>&1 ||
            fail "$label: the agent did not end by itself"
        wait "$receiver" || true
        sed 's/^/  | /' "$received/run.log"
        shopt -s nullglob
        local hw=("$received"/KX-0-12*.dat) sw=("$received"/KX-0-01*.dat)
        shopt -u nullglob
        check "$label: one hardware and one software file arrived" \
            test "${#hw[@]}:${#sw[@]}" = 1:1
        check "$label: both uploads succeeded" \
            test "$(grep -c 'アップロード成功\[' "$received/run.log")" -eq 2
        check "$label: the run ended" grep -qx end "$received/run.log"
        check "$label: the receiver saw the connection check" \
            grep -q '^HEAD / 200' "$received/requests.log"
        local f
        for f in "${hw[@]}" "${sw[@]}"; do
            cp "$f" "$root/tmp/"
            check "$label: $(basename "$f") decodes with the installed kxdump" \
                decode_in_root "$(basename "$f")" "$f.json"
        done
        if [ "${#hw[@]}" -eq 1 ]; then
            check "$label: the hardware file names this host" \
                grep -q "\"$(hostname -s)\"" "${hw[0]}.json"
        fi
        if [ -n "$listed" ] && [ "${#sw[@]}" -eq 1 ]; then
            check "$label: the software file lists the package $listed" \
                grep -q "\"$listed\"" "${sw[0]}.json"
        fi
    }

    # The work directory is root's and private after installation, whoever held the path.
    check_work_dir() {
        local label=$1
        check "$label: /var/tmp/kxinventory is root's, mode 0700" \
            test "$(stat -c '%U %a %F' "$root/var/tmp/kxinventory")" = "root 700 directory"
    }

    check_installed_files() {
        local label=$1 mode path
        while read -r mode path; do
            check "$label: installs $path with mode $mode" \
                test "$(stat -c %A "$root$path" 2>/dev/null)" = "$mode"
        done < <(product_files)
    }

    check_removed() {
        local label=$1 path
        while read -r _ path; do
            case $path in
            /usr/share/doc/*) continue ;; # dpkg keeps them until purge
            esac
            check "$label: removal deletes $path" test ! -e "$root$path"
        done < <(product_files)
        for path in /usr/local/bin /usr/local/sbin /usr/local/lib /usr/local/share; do
            check "$label: removal keeps the system directory $path" test -d "$root$path"
        done
        check "$label: removal keeps the admin's config.ini" test -f "$root$share/config.ini"
        check "$label: removal keeps the work directory and its logs" \
            test -n "$(ls -A "$root/var/tmp/kxinventory/log" 2>/dev/null)"
    }

    echo "== $name: .deb"
    has_systemd=0
    [ -x "$root/bin/systemctl" ] && has_systemd=1
    if [ "$has_systemd" = 1 ]; then
        # A user got to the path first (before the first boot with the package); the package
        # must leave it root's.
        mkdir -m 0777 "$root/var/tmp/kxinventory"
        chown 1000:1000 "$root/var/tmp/kxinventory"
    fi
    cp "$deb" "$root/tmp/"
    if ! in_root dpkg -i "/tmp/$(basename "$deb")" >"$run_dir/dpkg.log" 2>&1; then
        cat "$run_dir/dpkg.log"
    fi
    check "$name: package installed with the release's own libraries" \
        deb_installed
    check_installed_files "$name"
    check_work_dir "$name"
    if [ "$has_systemd" = 1 ]; then
        check "$name: daily timer enabled" \
            test -L "$root/etc/systemd/system/timers.target.wants/kxinventory.timer"
        check "$name: systemd reads the work directory's tmpfiles entry at boot" tmpfiles_has_entry
        chown 1000:1000 "$root/var/tmp/kxinventory" && chmod 0777 "$root/var/tmp/kxinventory"
        in_root systemd-tmpfiles --create >/dev/null 2>&1 || true
        check_work_dir "$name, after the boot-time tmpfiles run"
        check "$name: units pass systemd-analyze verify" \
            in_root systemd-analyze verify "$units/kxinventory.service" "$units/kxinventory.timer"
    fi
    agent_run "$name" kxinventory

    in_root dpkg -r kxinventory >"$run_dir/dpkg.log" 2>&1 || { cat "$run_dir/dpkg.log"; fail "$name: dpkg -r"; }
    check_removed "$name"
    if [ "$has_systemd" = 1 ]; then
        check "$name: removal unschedules the daily run" \
            test ! -e "$root/etc/systemd/system/timers.target.wants/kxinventory.timer"
    fi
    in_root dpkg -P kxinventory >"$run_dir/dpkg.log" 2>&1 || { cat "$run_dir/dpkg.log"; fail "$name: dpkg -P"; }
    check "$name: purge deletes config.ini (it holds the password)" test ! -e "$root$share/config.ini"
    check "$name: purge deletes the emptied install directory" test ! -e "$root$share"
    check "$name: purge deletes the package's documents" test ! -e "$root/usr/share/doc/kxinventory"

    if [ -n "$rpm_file" ]; then
        # The Red Hat family's scripts run the same way; rpm's database here knows no Debian
        # package, so the library requirements are not resolved (the empty-root test lists them).
        echo "== $name: .rpm with rpm --root"
        rpm --root "$root" --initdb
        rpm --root "$root" -i --nodeps "$rpm_file" >"$run_dir/rpm.log" 2>&1 ||
            { cat "$run_dir/rpm.log"; fail "$name: rpm -i"; }
        check_installed_files "$name (rpm)"
        check_work_dir "$name (rpm)"
        agent_run "$name-rpm"
        rpm --root "$root" -e kxinventory >"$run_dir/rpm.log" 2>&1 ||
            { cat "$run_dir/rpm.log"; fail "$name: rpm -e"; }
        check_removed "$name (rpm)"
    fi
    finish "$name install test"
    exit 0
fi

# ---------------------------------------------------------------------------------------------
mkdir -p "$work"
tmp=$(mktemp -d "$work/tmp.XXXXXX")
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
started=$(date +%s)
stage() { echo "== [$(($(date +%s) - started)) s] $*"; }

# The install roots: minimal Debian systems with the package's dependencies (a root is only
# made once; later runs of this script reuse it). Debian 12 also has systemd, for the timer and
# the tmpfiles entry. Made in the background while the release is built.
make_root() { # make_root SUITE DIR PACKAGES
    if [ ! -e "$2/.kx-root" ]; then
        rm -rf "$2"
        debootstrap --variant=minbase --include="$3" "$1" "$2" "$mirror" >"$2.log" 2>&1 || {
            tail -n 20 "$2.log"
            return 1
        }
        touch "$2/.kx-root"
    fi
}
install_roots=(bookworm trixie)
declare -A root_packages=(
    [bookworm]="libcurl4,procps,iproute2,systemd"
    [trixie]="libcurl4t64,procps,iproute2"
)
declare -A root_job=()
for suite in "${install_roots[@]}"; do
    make_root "$suite" "$work/root-$suite" "${root_packages[$suite]}" &
    root_job[$suite]=$!
    pids+=("$!")
done

stage "Building the release packages in a Debian 11 root"
KX_RELEASE_ROOT="$work/root-bullseye" bash tools/build-release.sh "$work/out"
version=$(sed -n 's/^project(kxinventory VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$work/out/kxinventory_${version}_amd64.deb"
rpm_file="$work/out/kxinventory-${version}-1.x86_64.rpm"
check "the .deb is named $(basename "$deb")" test -f "$deb"
check "the .rpm is named $(basename "$rpm_file")" test -f "$rpm_file"
[ -f "$deb" ] && [ -f "$rpm_file" ] || exit 1
echo "package sizes: $(stat -c '%n %s' "$deb" "$rpm_file" | sed "s|$work/out/||" | paste -sd, -)"

stage ".deb metadata and lintian"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
check "Depends names only libc6, libcurl4 or libcurl4t64 and the script's commands" \
    test "$depends" = "libc6 (>= $max_glibc), libcurl4 | libcurl4t64, procps, iproute2"
# Overridden tags are listed for the record (with their reasons); that listing would count them
# as failures, so the verdict comes from a second run.
lintian --tag-display-limit 0 --show-overrides --display-info "$deb" 2>&1 |
    grep -v 'running with root privileges' | grep -v '^N: *$' | sed 's/^/  | /' || true
check "lintian: no error, no warning without an override" \
    lintian --tag-display-limit 0 --fail-on error,warning "$deb"

stage ".rpm: files, requirements, install into an empty root"
rpm -qpR "$rpm_file" >"$tmp/requires"
sed 's/^/  | /' "$tmp/requires"
unexpected=$(grep -vE '^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2)(\(\)|\(GLIBC_[0-9.]+\))\(64bit\)$|^libcurl\.so\.4\(\)\(64bit\)$|^rtld\(GNU_HASH\)$|^rpmlib\(|^/bin/(ba)?sh$|^(coreutils|util-linux|procps|\(iproute or iproute2\))$' \
    "$tmp/requires" || true)
check "requires only glibc, libcurl.so.4 and the script's commands${unexpected:+ (not: $unexpected)}" \
    test -z "$unexpected"
check "requires libcurl.so.4" grep -qx 'libcurl.so.4()(64bit)' "$tmp/requires"
newest=$(grep -o 'GLIBC_[0-9.]*' "$tmp/requires" | sed 's/GLIBC_//' | sort -V | tail -n 1)
check "requires no glibc newer than $max_glibc (newest: $newest)" \
    test "$(printf '%s\n' "$newest" "$max_glibc" | sort -V | tail -n 1)" = "$max_glibc"

empty="$tmp/rpm-root"
mkdir -p "$empty"
rpm --root "$empty" --initdb
# Nothing in an empty root can satisfy a library or run a script; the files and the database are
# what is checked here, the scripts in the Debian 13 root below.
check "rpm installs into an empty root" \
    rpm --root "$empty" -i --nodeps --noscripts "$rpm_file"
check "rpm verifies the installed files" rpm --root "$empty" -V --nodeps kxinventory
rpm -qpl "$rpm_file" >"$tmp/rpm-list"
dpkg-deb -x "$deb" "$tmp/deb-tree"
while read -r mode path; do
    check "rpm lists $path" grep -qx "$path" "$tmp/rpm-list"
    check "rpm installs $path with mode $mode" test "$(stat -c %A "$empty$path" 2>/dev/null)" = "$mode"
    check "$path is the same in both packages" cmp -s "$empty$path" "$tmp/deb-tree$path"
done < <(product_files)
regular_files() { (cd "$1" && find . -type f | sed 's/^\.//' | sort); }
regular_files "$tmp/deb-tree" | grep -v '^/usr/share/lintian/' >"$tmp/deb-files"
# Without the database (Debian's rpm keeps it in ~/.rpmdb, Red Hat's in /var/lib/rpm).
regular_files "$empty" | grep -v -e '^/root/\.rpmdb/' -e '^/var/lib/rpm/' -e '^/usr/lib/sysimage/' \
    >"$tmp/rpm-files"
check "both packages install the same files (the .deb adds lintian's overrides)" \
    diff "$tmp/deb-files" "$tmp/rpm-files"

stage "Binaries: glibc symbol versions and needed libraries"
only_system_libraries() {
    local lib
    for lib; do
        case $lib in
        libc.so.6 | libm.so.6 | libcurl.so.4 | ld-linux-x86-64.so.2) ;;
        *) return 1 ;;
        esac
    done
}
# objdump -T shows a required version in parentheses before the name.
no_curl_version() { ! grep -qE '\(CURL_[A-Za-z0-9_.]+\) +curl_' "$1"; }
for tree in "$tmp/deb-tree" "$empty"; do
    for binary in /usr/local/sbin/kxinventory /usr/local/bin/kxdump; do
        label="$(basename "$binary") from the .$([ "$tree" = "$empty" ] && echo rpm || echo deb)"
        objdump -T "$tree$binary" >"$tmp/symbols"
        newest=$(grep -o 'GLIBC_[0-9.]*' "$tmp/symbols" | sed 's/GLIBC_//' | sort -uV | tail -n 1)
        check "$label: no symbol needs a glibc newer than $max_glibc (newest: $newest)" \
            test "$(printf '%s\n' "$newest" "$max_glibc" | sort -V | tail -n 1)" = "$max_glibc"
        read -r -a needed < <(objdump -p "$tree$binary" | awk '$1 == "NEEDED" { print $2 }' | paste -sd' ' -)
        echo "$label needs: ${needed[*]}"
        check "$label: needs nothing but libc, libm, libcurl and the loader" \
            only_system_libraries "${needed[@]}"
        check "$label: libcurl's functions carry no version tag" \
            no_curl_version "$tmp/symbols"
    done
done

stage "Waiting for the Debian 12 and 13 roots"
for suite in "${install_roots[@]}"; do
    wait "${root_job[$suite]}" || { fail "debootstrap $suite (see $work/root-$suite.log)"; exit 1; }
done
pids=()

# Debian 11: the build root itself, in an overlay (the test changes nothing in it).
for spec in "debian11 $work/root-bullseye" "debian12 $work/root-bookworm" \
    "debian13 $work/root-trixie $rpm_file"; do
    read -r -a args <<<"$spec"
    stage "Install test in ${args[0]}"
    if ! unshare --mount --propagation private bash "$0" --in-root "${args[0]}" "${args[1]}" "$deb" \
        "${args[@]:2}"; then
        fail "${args[0]} install test"
    fi
done
stage "done"
finish "package test"

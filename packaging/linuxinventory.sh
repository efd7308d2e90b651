#!/bin/bash
# Leaves the raw command output that kxinventory's Linux collectors read in the result
# directory. Run as root, with no arguments, from any directory. Every command that may wait
# runs under its own time limit and a missing command only skips its file, so the run always
# completes. Each process started costs about a millisecond, as much as most of the commands
# themselves: /proc and /sys files are read with the shell's builtins, every command runs once,
# and the package queries and the name lookup run beside the hardware listings.
#
# KX_RESULT_DIR overrides the result directory, KX_ROOT the root under which the release
# files are read and KX_PARTS the sections that run (tests only).

set -u
# What the script writes describes the machine: owner-only, whoever started it.
umask 077
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
# Fixed column names and number formats, whatever the host's locale.
export LC_ALL=C

result=${KX_RESULT_DIR:-/var/tmp/kxinventory/result}

refuse() {
    echo "linuxinventory.sh: refusing result directory $result: $1" >&2
    exit 1
}

case $result in
"" | / | [!/]* | */ | *//* | */./* | */../* | */. | */..)
    refuse "not a plain absolute path"
    ;;
esac

# The result directory lies below /var/tmp, which every user can write to, and root writes
# there. So, as the agent does, every directory on the way is checked before anything is
# cleared or written: none may be a symbolic link; the result directory and its parent must
# belong to this user (root) and be writable by nobody else; the directories above must belong
# to root or this user and be writable by nobody else unless sticky (as /var/tmp is, which
# keeps others from renaming what is ours). What is missing is created with mode 0700.
uid=$EUID
judge_dir() { # path, its "%F:%u:%a", "strict" for the result directory and its parent
    local type owner mode
    type=${2%%:*}
    owner=${2#*:}
    owner=${owner%%:*}
    mode=$((8#${2##*:}))
    [ "$type" = "symbolic link" ] && refuse "$1 is a symbolic link"
    [ "$type" = directory ] || refuse "$1 is not a directory"
    if [ "$3" = strict ]; then
        [ "$owner" = "$uid" ] || refuse "$1 is owned by another user (uid $owner)"
        [ $((mode & 8#022)) -eq 0 ] || refuse "$1 is writable by group or others"
    else
        [ "$owner" = 0 ] || [ "$owner" = "$uid" ] || refuse "$1 is owned by another user (uid $owner)"
        [ $((mode & 8#022)) -eq 0 ] || [ $((mode & 8#1000)) -ne 0 ] ||
            refuse "$1 is writable by group or others"
    fi
    return 0
}
check_dir() { # path, level
    local info
    { info=$(stat -c '%F:%u:%a' -- "$1"); } 2>/dev/null || return 2
    judge_dir "$1" "$info" "$2"
}
# Every directory on the way, from the root down, with the level it is checked at.
dirs=(/)
levels=("")
[ "${result%/*}" = "" ] && levels=(strict)
path=""
rest=${result#/}
while [ -n "$rest" ]; do
    path=$path/${rest%%/*}
    case $rest in */*) rest=${rest#*/} ;; *) rest="" ;; esac
    level=""
    [ "$path" = "$result" ] || [ "$path" = "${result%/*}" ] && level=strict
    dirs+=("$path")
    levels+=("$level")
done
# One stat for the whole way when all of it exists, as on every run but the first; else one
# directory after the other, creating what is missing. Either way each is judged in order, from
# the root down, so a link on the way is refused before anything below it counts.
if { infos=$(stat -c '%F:%u:%a' -- "${dirs[@]}"); } 2>/dev/null; then
    for i in "${!dirs[@]}"; do
        judge_dir "${dirs[i]}" "${infos%%$'\n'*}" "${levels[i]}"
        infos=${infos#*$'\n'}
    done
else
    for i in "${!dirs[@]}"; do
        check_dir "${dirs[i]}" "${levels[i]}" && continue
        mkdir -m 0700 -- "${dirs[i]}" 2>/dev/null || refuse "cannot create ${dirs[i]}"
        check_dir "${dirs[i]}" "${levels[i]}" || refuse "cannot create ${dirs[i]}"
    done
fi

limit=30

# The limit is for commands that may wait: on a file system (df), a disk (tune2fs), a name
# server (hostname -d), a daemon or a database lock (rpm, snap, flatpak, the login records).
# dmidecode, lsblk, lspci and ip read the kernel's tables, dpkg-query, stat and find read
# plain files: they answer at once, and timeout would cost as much again as each of them.
have() { command -v "$1" >/dev/null 2>&1; }
if have timeout; then
    run() { timeout "$limit" "$@"; }
    quick() { timeout 5 "$@"; }
else
    run() { "$@"; }
    quick() { "$@"; }
fi

# Files left by an earlier run would describe hardware that may be gone (a stale "nic_" file
# reports an adapter that no longer exists). find neither follows links nor leaves the
# directory; an entry it cannot remove stops the script, so every file below is written new
# into an empty directory that nobody else can write to.
shopt -s nullglob dotglob
left=("$result"/*)
if [ ${#left[@]} -gt 0 ]; then
    find "$result" -mindepth 1 -delete 2>/dev/null
    left=("$result"/*)
    [ ${#left[@]} -eq 0 ] || refuse "cannot empty it"
fi
shopt -u nullglob dotglob
cd "$result" || exit 1
# What the commands say on standard error (no DMI table, a file system that cannot be read) is
# not the inventory, which is only the files. A redirection inside a command substitution would
# also cost the shell a second process for it.
exec 2>/dev/null

# Sets VAR to the value of KEY in an os-release style file, without quotes.
release_value() { # VAR KEY FILE
    local line value=""
    if [ -r "$3" ]; then
        while IFS= read -r line || [ -n "$line" ]; do
            case $line in "$2="*) value=${line#"$2="} ;; esac
        done <"$3"
    fi
    case $value in
    \"*\") value=${value#\"} && value=${value%\"} ;;
    \'*\') value=${value#\'} && value=${value%\'} ;;
    esac
    printf -v "$1" '%s' "$value"
}

# Sets VAR to the first line of a file without trailing white space (some release files end in
# a space).
first_line() { # VAR FILE
    local line=""
    [ -r "$2" ] && IFS= read -r line <"$2"
    printf -v "$1" '%s' "${line%"${line##*[![:space:]]}"}"
}

# Sets VAR to the whole content of a file, byte for byte (a file holds no NUL byte), without
# starting a process: /proc and /sys files, release files.
slurp() { # VAR FILE
    IFS= read -r -d '' "$1" <"$2"
}

# Sets VAR to NUMBER when that is a whole number below VAR's (or VAR is empty).
earliest() { # VAR NUMBER
    [[ $2 =~ ^[0-9]+$ ]] || return 0
    if [ -z "${!1}" ] || ((10#$2 < 10#${!1})); then printf -v "$1" '%s' "$2"; fi
}

# Sets VAR to what a command prints, trailing newlines included (a plain command substitution
# drops them); fails as the command does.
capture() { # VAR COMMAND...
    local out
    out=$("${@:2}" && echo .) || return
    printf -v "$1" '%s' "${out%.}"
}

# --- Machine identity ------------------------------------------------------------------------
collect_identity() {
    local table="" identified=$'(^|\n)[[:space:]]*(Manufacturer|Serial Number):' dmi file line
    if have dmidecode && capture table dmidecode -t system 2>/dev/null; then
        printf '%s' "$table" >dmidecode
    fi
    # Containers and some virtual machines have no readable DMI table; the kernel's copies of the
    # attributes say the same (as "path:value" lines, those grep -H gives).
    if ! [[ $table =~ $identified ]]; then
        dmi=/sys/devices/virtual/dmi/id
        if [ -d "$dmi" ]; then
            for file in "$dmi/sys_vendor" "$dmi/product_name" "$dmi/product_serial" \
                "$dmi/product_uuid"; do
                [ -r "$file" ] || continue
                while IFS= read -r line || [ -n "$line" ]; do
                    [ -n "$line" ] && printf '%s:%s\n' "$file" "$line"
                done <"$file"
            done >grep_sys_devices
        fi
    fi

    first_line host /proc/sys/kernel/hostname
    [ -n "$host" ] || host=$(quick uname -n)
    printf '%s\n' "$host" >hostname
    # The DNS domain; the kernel's NIS domain name is usually "(none)" and says nothing. The
    # lookup may wait on a name server, so it runs beside the rest.
    case $host in
    *.*) printf '\n' >domainname ;;
    *)
        {
            domain=""
            have hostname && domain=$(quick hostname -d)
            printf '%s\n' "$domain" >domainname
        } &
        ;;
    esac
    uname -m >arch
}

# --- Distribution ----------------------------------------------------------------------------
collect_release() {
    # Arranged so that the first line naming a known distribution selects the right rule: Ubuntu's
    # description line last, Debian's version file first, the release file of the Red Hat family
    # and Gentoo as the first line, SUSE's name and "VERSION=" lines; any other distribution gets
    # one line of its name with the version.

    etc=${KX_ROOT:-}/etc
    osr=$etc/os-release
    [ -r "$osr" ] || osr=${KX_ROOT:-}/usr/lib/os-release
    local id lsb_id pretty version_id description release name text line file
    release_value id ID "$osr"
    release_value lsb_id DISTRIB_ID "$etc/lsb-release"
    release_value pretty PRETTY_NAME "$osr"
    release_value version_id VERSION_ID "$osr"

    if [ "$id" = ubuntu ] || [ "$lsb_id" = Ubuntu ]; then
        release_value description DISTRIB_DESCRIPTION "$etc/lsb-release"
        [ -n "$description" ] || description=$pretty
        {
            echo "DISTRIB_ID=Ubuntu"
            if [ -r "$etc/lsb-release" ]; then
                while IFS= read -r line || [ -n "$line" ]; do
                    case $line in DISTRIB_DESCRIPTION=* | DISTRIB_ID=*) ;; *) printf '%s\n' "$line" ;; esac
                done <"$etc/lsb-release"
            fi
            printf 'DISTRIB_DESCRIPTION="%s"\n' "$description"
        } >os
    elif [ -r "$etc/SuSE-release" ] || case $id in sles | sled | opensuse* | suse*) true ;; *) false ;; esac; then
        if [ -n "$pretty" ]; then
            printf '%s\nVERSION=%s\n' "$pretty" "$version_id" >os
        else
            slurp text "$etc/SuSE-release"
            printf '%s' "$text" >os
        fi
    elif [ -r "$etc/debian_version" ] && { [ "$id" = debian ] || [ -z "$id" ]; }; then
        first_line release "$etc/debian_version"
        if [ -r "$osr" ]; then slurp text "$osr"; else text=$'Debian GNU/Linux\n'; fi
        printf '%s\n%s' "$release" "$text" >os
    else
        # A release file counts when it names the host's distribution: rebuilds may keep the one
        # of their origin (TencentOS Server's redhat-release reads "CentOS Linux release 8.4").
        release_value name NAME "$osr"
        release=""
        for file in "$etc/oracle-release" "$etc/redhat-release" "$etc/fedora-release" \
            "$etc/system-release" "$etc/gentoo-release"; do
            first_line release "$file"
            [ -n "$name" ] && [[ $release != *"${name%% *}"* ]] && release=""
            [ -n "$release" ] && break
        done
        if [ -z "$release" ]; then
            # The pretty name when it holds the version and no other number (the version is read
            # from the numbers of the line), else the plain name and the version.
            release=$pretty
            case $release in
            "") ;;
            *"$version_id"*)
                case ${release/"$version_id"/} in
                *[0-9]*) release="$name $version_id" ;;
                esac
                ;;
            *) release="$name $version_id" ;;
            esac
            [ -n "$release" ] || release=$name
        fi
        [ -n "$release" ] && printf '%s\n' "$release" >os
    fi
}

# --- Processor, memory, disks, volumes, video ------------------------------------------------

# The kernel's per-processor listing, completed where it lacks what the processor collector
# reads: ARM and POWER kernels write no "model name", "physical id", "cpu MHz" or "cpu cores".
# Each processor block keeps its own lines and gets the missing keys from lscpu, the CPU
# topology in /sys and the DMI processor table, so every block describes its processor.
collect_cpu() {
    local info="" completed
    if [ -r /proc/cpuinfo ]; then slurp info /proc/cpuinfo; fi
    printf '%s' "$info" >cpu
    case $'\n'$info in *$'\n'"model name"*) ;; *) info="" ;; esac
    case $'\n'$info in *$'\n'"physical id"*) ;; *) info="" ;; esac
    case $'\n'$info in *$'\n'"cpu MHz"*) ;; *) info="" ;; esac
    case $'\n'$info in *$'\n'"cpu cores"*) return ;; esac
    # shellcheck disable=SC2016 # an awk program
    capture completed awk '
        function value(line) { sub(/^[^:]*:[ \t]*/, "", line); sub(/[ \t]+$/, "", line); return line }
        function key(line) { sub(/[ \t]*:.*/, "", line); sub(/^[ \t]+/, "", line); return line }
        function package(n) { return (n in pkg && pkg[n] !~ /^-/) ? pkg[n] + 0 : 0 }
        FILENAME == ARGV[1] {
            k = key($0); v = value($0)
            if (v == "" || v == "-") next
            if (k == "Model name" && lmodel == "") lmodel = v
            else if (k == "Vendor ID" && lvendor == "") lvendor = v
            else if ((k == "Core(s) per socket" || k == "Core(s) per cluster") && lcores == "") lcores = v
            else if (k == "Machine type" && lmachine == "") lmachine = v
            else if ((k == "CPU max MHz" || k == "CPU static MHz") && lmhz == "") lmhz = v
            next
        }
        FILENAME == ARGV[2] {
            n = $0; sub(/\/topology\/.*/, "", n); sub(/.*\/cpu/, "", n)
            v = $0; sub(/.*:/, "", v); pkg[n] = v
            next
        }
        FILENAME == ARGV[3] {
            k = key($0); v = value($0)
            if (k == "Version" && dmodel == "" && v !~ /^(Not Specified|Unknown|Other)?$/) dmodel = v
            else if (k == "Current Speed" && dmhz == "" && v ~ /^[1-9][0-9]* MHz/) dmhz = v + 0
            else if (k == "Core Count" && dcores == "" && v ~ /^[1-9]/) dcores = v + 0
            next
        }
        FILENAME == ARGV[4] {
            if ($0 ~ /^(processor|cpu number)[ \t]*:/) count[package(value($0))]++
            else if ($0 ~ /^processor [0-9]+:/) { z = $0; sub(/^processor /, "", z); sub(/:.*/, "", z); zcount[package(z)]++ }
            next
        }
        function finish() {
            if (!inblock) return
            inblock = 0
            p = package(n)
            if (!hid) print "physical id\t: " p
            if (!hname) {
                name = own
                if (name == "" && lmodel != "") {
                    name = lmodel
                    if (lvendor != "" && lvendor !~ /^(GenuineIntel|AuthenticAMD)$/ && index(lmodel, lvendor) == 0)
                        name = lvendor " " lmodel
                }
                # IBM Z has no model name: the vendor and the machine type (8561 is a z15) are
                # all its kernel and lscpu say of the processors.
                machine = lmachine != "" ? lmachine : zmachine
                if (name == "" && machine != "") name = (lvendor != "" ? lvendor : zvendor) " " machine
                if (name == "") name = dmodel
                if (name != "") print "model name\t: " name
            }
            if (!hmhz) {
                mhz = clock != "" ? clock : lmhz != "" ? lmhz : dmhz
                if (mhz != "") print "cpu MHz\t\t: " mhz
            }
            if (!hcores) print "cpu cores\t: " (lcores ~ /^[1-9]/ ? lcores + 0 : dcores != "" ? dcores : (p in count) ? count[p] : zcount[p])
        }
        # IBM Z: a header with the vendor and one "processor N: ... machine = TYPE" line per
        # processor, then blocks that start with "cpu number" and give the clock as "cpu MHz
        # dynamic" and "cpu MHz static". Each block becomes one of the usual layout: its
        # "processor" line first and one "cpu MHz" (the static clock) in place of the two.
        /^vendor_id[ \t]*:/ && !inblock { zvendor = value($0) }
        /^processor [0-9]+:.* machine = / {
            zmachine = $0; sub(/.* machine = /, "", zmachine); sub(/[ ,].*/, "", zmachine)
            z = $0; sub(/^processor /, "", z); sub(/:.*/, "", z); zcpu[++zn] = z
        }
        /^(processor|cpu number)[ \t]*:/ {
            finish()
            inblock = 1; blocks++; n = value($0); hid = hname = hmhz = hcores = 0; own = clock = ""
            if ($0 ~ /^cpu number/) print "processor\t: " n
            print; next
        }
        /^[ \t]*$/ { finish(); print; next }
        inblock && /^cpu MHz (dynamic|static)[ \t]*:/ {
            if ($0 ~ /static/ || clock == "") clock = value($0)
            next
        }
        inblock {
            if ($0 ~ /^physical id/) hid = 1
            else if ($0 ~ /^model name/) hname = 1
            else if ($0 ~ /^cpu MHz/) hmhz = 1
            else if ($0 ~ /^cpu cores/) hcores = 1
            else if ($0 ~ /^clock[ \t]*:/) { clock = value($0); sub(/MHz$/, "", clock) }
            else if ($0 ~ /^cpu[ \t]*:/) own = value($0)
        }
        { print }
        END {
            finish()
            # Older kernels give IBM Z the header only: a block for each processor it names.
            if (!blocks) for (i = 1; i <= zn; i++) {
                print ""
                inblock = 1; n = zcpu[i]; hid = hname = hmhz = hcores = 0; own = clock = ""
                print "processor\t: " n
                finish()
            }
        }
    ' <(have lscpu && run lscpu 2>/dev/null) <(package_ids) \
        <(have dmidecode && dmidecode -t processor 2>/dev/null) cpu ./cpu &&
        printf '%s' "$completed" >cpu
}

# "path:id" for each processor's package, as grep -H prints the topology files.
package_ids() {
    local file id
    for file in /sys/devices/system/cpu/cpu[0-9]*/topology/physical_package_id; do
        [ -r "$file" ] || continue
        while IFS= read -r id || [ -n "$id" ]; do
            [ -n "$id" ] && printf '%s:%s\n' "$file" "$id"
        done <"$file"
    done
}

# Sets VAR to the value of NAME="..." in a line of "lsblk -P" (the first such pair).
pair_value() { # VAR NAME LINE
    local pattern="$2=\"([^\"]*)\""
    if [[ $3 =~ $pattern ]]; then
        printf -v "$1" '%s' "${BASH_REMATCH[1]}"
    else
        printf -v "$1" '%s' ""
    fi
}

# The PCI devices, listed once for the video adapter and the adapters' names: pci_short holds
# the lines of plain "lspci", pci_vendor and pci_device the names by slot where a host has no
# udev database to name its adapters.
declare -A pci_vendor=() pci_device=()
pci_short=""
pci_listed=""
list_pci() {
    [ -n "$pci_listed" ] && return 0
    pci_listed=1
    have lspci || return 0
    local verbose="" key value slot="" class="" vendor="" device="" rev="" lines="" domains=""
    local unsure="" line short=""
    if [ ! -d /run/udev/data ]; then
        verbose=$(lspci -vmm -D)
        # Each device's block gives its plain line too: slot (without the domain unless some
        # device lies outside domain 0), class, "vendor device" and the revision when not 0.
        while IFS=$'\t' read -r key value || [ -n "$key" ]; do
            case $key in
            Slot:) slot=$value ;;
            Class:) class=$value ;;
            Vendor:) vendor=$value ;;
            Device:) device=$value ;;
            Rev:) rev=$value ;;
            "")
                if [ -n "$slot" ]; then
                    pci_vendor[$slot]=$vendor
                    pci_device[$slot]=$device
                    # A vendor or class pci.ids lacks reads differently in the plain listing.
                    case "$vendor|$class" in
                    *[0-9a-f][0-9a-f][0-9a-f][0-9a-f] | *[0-9a-f][0-9a-f][0-9a-f][0-9a-f]\|*) unsure=1 ;;
                    esac
                    case $slot in 0000:*) ;; *) domains=1 ;; esac
                    lines+="$slot $class: $vendor $device${rev:+ (rev $rev)}"$'\n'
                fi
                slot="" class="" vendor="" device="" rev=""
                ;;
            esac
        done <<<"$verbose"$'\n'
        if [ -n "$lines" ] && [ -z "$unsure" ]; then
            while IFS= read -r line; do
                [ -z "$domains" ] && line=${line#0000:}
                short+=$line$'\n'
            done <<<"${lines%$'\n'}"
            pci_short=$short
            return 0
        fi
    fi
    pci_short=$(lspci)
}

collect_devices() {
    local text="" line kname wwn model type size video="" pattern
    local -A seen=()
    collect_cpu
    if [ -r /proc/meminfo ]; then slurp text /proc/meminfo; fi
    printf '%s' "$text" >mem

    # Real disks only: memory-backed and loop devices (zram swap, ram disks) hold nothing of the
    # host, and a disk reached over several paths (multipath) is one disk, known by its WWN.
    # Models lose the padding that some controllers give them.
    if have lsblk; then
        text=$(lsblk -P -b -d -o TYPE,MODEL,SIZE,KNAME,WWN)
        while IFS= read -r line; do
            [ -n "$line" ] || continue
            pair_value kname KNAME "$line"
            pair_value wwn WWN "$line"
            pair_value model MODEL "$line"
            [[ $kname =~ ^(zram|ram|loop)[0-9] ]] && continue
            if [ -n "$wwn" ]; then
                [ -n "${seen[$wwn]+set}" ] && continue
                seen[$wwn]=1
            fi
            model=${model#"${model%%[!$' \t']*}"}
            model=${model%"${model##*[!$' \t']}"}
            pair_value type TYPE "$line"
            pair_value size SIZE "$line"
            printf 'TYPE="%s" MODEL="%s" SIZE="%s" KNAME="%s"\n' "$type" "$model" "$size" "$kname"
        done <<<"$text" >physical_disk
    fi

    # Local file systems only, so a dead network mount cannot hang the run; memory-backed and
    # read-only image file systems hold no data of the host. Runs of spaces are squeezed.
    if have df; then
        # Every line of the listing ends in a newline, which the substitution drops.
        text=$(run df -P -T -B1 -l -x tmpfs -x devtmpfs -x squashfs -x ramfs -x efivarfs)
        [ -z "$text" ] || text+=$'\n'
        while [[ $text == *"  "* ]]; do text=${text//  / }; done
        printf '%s' "$text" >logical_disk
    fi

    list_pci
    pattern='VGA compatible controller|3D controller|Display controller|XGA compatible controller'
    while IFS= read -r line; do
        if [[ $line =~ $pattern ]]; then
            video=$line
            break
        fi
    done <<<"$pci_short"
    [ -z "$video" ] || printf '%s\n' "$video" >video
}

# --- Network adapters ------------------------------------------------------------------------
collect_network() {
    # PCI names for adapters udev does not describe (containers without a udev database).
    [ -d /run/udev/data ] || list_pci
    local -A device_of=()

    # The host's own interfaces: those with a device behind them (PCI, USB, SDIO, virtual-bus
    # adapters) and the bonds, bridges and VLANs built on them. Loopback, tunnels, tun/tap,
    # dummy, ifb and VXLAN devices are the kernel's helpers, and veth, macvlan and ipvlan links
    # belong to containers (Xen's vif backends to guests), except inside a container, where
    # they are all the host has.
    local -a own=() links=()
    for path in /sys/class/net/*; do
        [ -e "$path" ] || continue
        name=${path##*/}
        devtype=""
        if [ -r "$path/uevent" ]; then
            while IFS= read -r line; do
                case $line in DEVTYPE=*) devtype=${line#DEVTYPE=} ;; esac
            done <"$path/uevent"
        fi
        if [ -e "$path/device" ]; then
            # The device's place in /sys, links resolved by the shell's own cd.
            device=""
            cd -P -- "$path/device" 2>/dev/null && device=$PWD
            cd -- "$result" || exit 1
            device_of[$name]=$device
            # A Xen host's backend of a guest's adapter is the guest's link, not the host's.
            case $device in
            */xen-backend/*) links+=("$name") ;;
            *) own+=("$name") ;;
            esac
            continue
        fi
        if [ -d "$path/bonding" ] || [ -d "$path/bridge" ]; then
            own+=("$name")
            continue
        fi
        case $devtype in
        bond | bridge | vlan) own+=("$name") ;;
        macvlan | ipvlan) links+=("$name") ;;
        "")
            ifindex="" iflink=""
            [ -r "$path/ifindex" ] && read -r ifindex <"$path/ifindex"
            [ -r "$path/iflink" ] && read -r iflink <"$path/iflink"
            # A veth names its peer as its link; loopback, dummy and ifb devices name themselves.
            if [ ! -e "$path/tun_flags" ] && [ -n "$ifindex" ] && [ -n "$iflink" ] &&
                [ "$ifindex" != "$iflink" ] && [ "$iflink" != 0 ]; then
                links+=("$name")
            fi
            ;;
        esac
    done
    has_device=0
    for name in "${own[@]}"; do
        [ -e "/sys/class/net/$name/device" ] && has_device=1
    done
    [ "$has_device" = 1 ] || own+=("${links[@]}")

    for name in "${own[@]}"; do
        path=/sys/class/net/$name
        {
            ifindex=""
            [ -r "$path/ifindex" ] && read -r ifindex <"$path/ifindex"
            if [ -n "$ifindex" ] && [ -r "/run/udev/data/n$ifindex" ]; then
                while IFS= read -r line; do
                    case $line in E:*) printf '%s\n' "${line#E:}" ;; esac
                done <"/run/udev/data/n$ifindex"
            elif [ -e "$path/device" ]; then
                device=${device_of[$name]-}
                # Virtual-bus adapters (virtio) hang below their PCI function.
                while [ -n "$device" ] && [ "$device" != / ]; do
                    slot=${device##*/}
                    if [ -n "${pci_vendor[$slot]+set}" ]; then
                        printf 'ID_VENDOR_FROM_DATABASE=%s\n' "${pci_vendor[$slot]}"
                        printf 'ID_MODEL_FROM_DATABASE=%s\n' "${pci_device[$slot]:-}"
                        break
                    fi
                    device=${device%/*}
                done
            fi
        } >"nic_$name"
    done

    # One address listing for all interfaces, cut into one file per reported interface, runs of
    # spaces squeezed so single-space patterns match. Only the first IPv4 address of an
    # interface is kept: the primary one, which the listing gives before any secondary.
    keep=" ${own[*]} "
    if have ip; then
        ip addr show 2>/dev/null | awk -v keep="$keep" '
            { gsub(/  +/, " ") }
            /^[0-9]+: / { if (file != "") close(file)
                          name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
                          file = index(keep, " " name " ") ? "ip_" name : ""; inet = 0 }
            / inet / { if (inet++) next }
            file != "" { print > file }'
    elif have ifconfig; then
        run ifconfig -a 2>/dev/null | awk -v keep="$keep" '
            { gsub(/  +/, " ") }
            /^[^ \t]/ { if (file != "") close(file)
                        name = $1; sub(/:$/, "", name)
                        file = index(keep, " " name " ") ? "ip_" name : "" }
            /^$/ { next }
            file != "" { print > file }'
    fi
}

# --- Installed packages ----------------------------------------------------------------------
# "app": name, version and install time (seconds) per package, one line each, from every package
# system the host has: a host with snaps or flatpaks beside its distribution's packages lists
# them all. "app_install" is not written: every time is already resolved here, so the package
# list carries it directly.

# Writes the installed packages of dpkg to "app", sets dpkg_first to the earliest entry of the
# dpkg logs (YYYYmmddHHMMSS), which dates the installation, and package_min to the earliest
# install time written; with "logs" only the first.
#
# Name, version and state come from dpkg's status file, read by awk as dpkg-query would list
# it: dpkg writes the file sorted as dpkg-query sorts, so the order is the same. Where dpkg
# has changes not yet merged into it (the updates journal) or it is not sorted, dpkg-query
# lists them instead. Reading it costs a fifth of running dpkg-query.
#
# The install time is the date of the package's latest "install" in the dpkg logs where they
# have one, else the time dpkg last wrote the package's file list. Plain logs are read by awk
# itself (a log rotated away meanwhile is only missing), compressed ones through gzip.
dpkg_first=""
dpkg_read=""
package_min=""
collect_dpkg() {
    local mode="" log magic report program first="" earliest_time=""
    local -a plain=() packed=() pending=()
    dpkg_read=1
    if [ "${1-}" != logs ] && have dpkg-query && [ -s /var/lib/dpkg/status ]; then
        mode=status
        shopt -s nullglob
        pending=(/var/lib/dpkg/updates/[0-9]*)
        shopt -u nullglob
        [ ${#pending[@]} -eq 0 ] || mode=query
    fi
    for log in /var/log/dpkg.log*; do
        [ -f "$log" ] || continue
        magic=""
        IFS= read -r -n 1 magic 2>/dev/null <"$log"
        case $magic in $'\x1f') packed+=("$log") ;; *) plain+=("$log") ;; esac
    done
    [ -n "$mode" ] || [ ${#plain[@]} -gt 0 ] || [ ${#packed[@]} -gt 0 ] || return 0
    # shellcheck disable=SC2016 # an awk program
    program='
        function logline(   name, when) {
            when = $1 " " $2
            # Dates of this form sort as text; only a line that would be earlier is checked.
            if ((first == "" || when < first) &&
                $1 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ &&
                $2 ~ /^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/) first = when
            if ($3 == "install" && NF >= 4) {
                name = $4; sub(/:.*/, "", name)
                if (!(name in last) || when > last[name]) last[name] = when
            }
        }
        function keep(state, name, version, list) {
            if (state == "not-installed" || state == "config-files" || name == "" || version == "")
                return 0
            n++; pkg[n] = name; ver[n] = version; listfile[n] = list
            return 1
        }
        # The status file: 0 when dpkg-query has to list the packages instead.
        function readstatus(   line, name, state, version, multi, arch, previous, word) {
            while ((getline line < "/var/lib/dpkg/status") > 0) {
                if (line == "") {
                    if (name != "") {
                        if (name < previous) return 0
                        previous = name
                        keep(state, name, version, multi == "same" ? name ":" arch : name)
                    }
                    name = state = version = multi = arch = ""
                } else if (line ~ /^[PSVAM]/) {
                    if (line ~ /^Package: /) name = substr(line, 10)
                    else if (line ~ /^Status: /) { split(line, word, " "); state = word[4] }
                    else if (line ~ /^Version: /) version = substr(line, 10)
                    else if (line ~ /^Architecture: /) arch = substr(line, 15)
                    else if (line ~ /^Multi-Arch: /) multi = substr(line, 13)
                }
            }
            close("/var/lib/dpkg/status")
            if (name != "" && name < previous) return 0
            if (name != "") keep(state, name, version, multi == "same" ? name ":" arch : name)
            return 1
        }
        # dpkg-query, with the time of the file list where dpkg has that field.
        function query(   command) {
            n = 0; split("", pkg); split("", ver); split("", listfile)
            command = "dpkg-query -W -f=\047${db:Status-Status} ${Package} ${Version} ${db-fsys:Last-Modified}\\n\047 2>/dev/null"
            while ((command | getline) > 0)
                if (keep($1, $2, $3, "")) fsys[n] = $4
            close(command)
        }
        # Reads what COMMAND prints: converted dates ("YYYY-mm-dd HH:MM:SS seconds") and the
        # times of file lists ("seconds path"), these by list name or, with WHOLE, the earliest
        # by package name ("pkg.list" and "pkg:arch.list" both name pkg).
        function times(command, whole,   line, part, f, t) {
            while ((command | getline line) > 0) {
                if (split(line, part, " ") == 3) {
                    seconds[part[1] " " part[2]] = part[3]
                } else {
                    f = part[2]; sub(/.*\//, "", f); sub(/\.list$/, "", f); t = int(part[1])
                    if (whole) sub(/:.*/, "", f)
                    if (!(f in listed) || t < listed[f]) listed[f] = t
                }
            }
            close(command)
        }
        # Shell commands gathered into one shell, run when the line grows long and at the end.
        function later(command) {
            if (length(batch) + length(command) > 60000) now()
            batch = batch (batch == "" ? "" : "; ") command " 2>/dev/null"
        }
        function now() {
            if (batch != "") times(batch)
            batch = ""
        }
        # One date call converts many log dates; each output line repeats its input, so a date
        # the converter rejects or moves simply finds no partner.
        function convert(list) {
            later("printf \"%s\\n\"" list " | date -f - \"+%Y-%m-%d %H:%M:%S %s\"")
        }
        # One stat call gives the times of many file lists.
        function liststat(list) {
            later("stat -c \"%Y %n\" --" list)
        }
        BEGIN {
            for (i = 1; i < ARGC; i++) {
                while ((getline < ARGV[i]) > 0) logline()
                close(ARGV[i]); ARGV[i] = ""
            }
            if (mode == "query" || (mode == "status" && !readstatus())) query()
        }
        { logline() }
        END {
            count = 0; list = ""
            for (i = 1; i <= n; i++) {
                if (!(pkg[i] in last)) continue
                when = last[pkg[i]]
                if ((when in asked) || when !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/) continue
                asked[when] = 1; list = list " \"" when "\""
                if (++count == 500) { convert(list); count = 0; list = "" }
            }
            if (list != "") convert(list)
            # The file-list times of the packages the logs do not date: from stat where the
            # status file was read (in the same shell as the dates for those the logs do not
            # name, after them for dates the converter rejected), from a listing of them all
            # where dpkg lacks the field.
            for (pass = 1; pass <= 2; pass++) {
                count = 0; list = ""
                for (i = 1; i <= n; i++) {
                    if ((pkg[i] in last) && (pass == 1 || (last[pkg[i]] in seconds))) continue
                    if (listfile[i] ~ /^[a-z0-9][a-z0-9+.:-]*$/) {
                        if (listfile[i] in stated) continue
                        stated[listfile[i]] = 1
                        list = list " /var/lib/dpkg/info/" listfile[i] ".list"
                        if (++count == 500) { liststat(list); count = 0; list = "" }
                    } else if (listfile[i] == "" && fsys[i] == "") missing = 1
                }
                if (list != "") liststat(list)
                now()
            }
            if (missing) times("find /var/lib/dpkg/info -maxdepth 1 -name \"*.list\" -printf \"%T@ %f\\n\" 2>/dev/null", 1)
            for (i = 1; i <= n; i++) {
                t = fsys[i]
                key = listfile[i] != "" ? listfile[i] : pkg[i]
                if (t == "" && (key in listed)) t = listed[key]
                if ((pkg[i] in last) && (last[pkg[i]] in seconds)) t = seconds[last[pkg[i]]]
                if (t == "") t = 0
                print pkg[i] " " ver[i] " " t > "app"
                if ((t "") ~ /^[0-9]+$/ && t + 0 > 0 && (m == "" || t + 0 < m + 0)) m = t
            }
            gsub(/[-: ]/, "", first)
            print (first == "" ? "-" : first) " " (m == "" ? "-" : m)
        }'
    report=$(
        if [ ${#packed[@]} -gt 0 ]; then
            gzip -cdf -- "${packed[@]}" | awk -v mode="$mode" "$program" ${plain[@]+"${plain[@]}"}
        else
            awk -v mode="$mode" "$program" ${plain[@]+"${plain[@]}"} </dev/null
        fi
    )
    first=${report%% *}
    earliest_time=${report#* }
    [[ $first =~ ^[0-9]{14}$ ]] && dpkg_first=$first
    earliest package_min "$earliest_time"
    return 0
}

# The system database of rpm where the distribution keeps it (older releases /var/lib/rpm, newer
# /usr/lib/sysimage/rpm); rpm's own default may be a per-user database, as on Debian.
collect_rpm() {
    have rpm || return 0
    local db
    for db in /usr/lib/sysimage/rpm /var/lib/rpm; do
        if [ -e "$db/rpmdb.sqlite" ] || [ -e "$db/Packages" ] || [ -e "$db/Packages.db" ]; then
            run rpm --dbpath "$db" -qa --qf '%{NAME} %{VERSION}-%{RELEASE} %{INSTALLTIME}\n' 2>/dev/null
            return 0
        fi
    done
}

# pacman's local database: one "desc" file per package with %NAME%, %VERSION% and %INSTALLDATE%.
collect_pacman() {
    local descs=(/var/lib/pacman/local/*/desc)
    [ -e "${descs[0]}" ] || return 0
    run awk '
        FNR == 1 { if (name != "") print name " " version " " (when == "" ? 0 : when); name = version = when = "" }
        /^%[A-Z]+%$/ { section = $0; next }
        section == "%NAME%" && name == "" { name = $0 }
        section == "%VERSION%" && version == "" { version = $0 }
        section == "%INSTALLDATE%" && when == "" { when = $0 }
        END { if (name != "") print name " " version " " (when == "" ? 0 : when) }' "${descs[@]}" 2>/dev/null
}

# Snaps: name and version from "snap list", the install time from the file of the installed
# revision, which snapd writes when it installs or refreshes the snap.
collect_snap() {
    have snap && [ -d /var/lib/snapd/snaps ] || return 0
    {
        run find /var/lib/snapd/snaps -maxdepth 1 -name '*.snap' -printf 'F %f %T@\n' 2>/dev/null
        run snap list 2>/dev/null | awk 'NR > 1 && NF >= 3 { print "S " $1 " " $2 " " $3 }'
    } | awk '
        $1 == "F" { file = $2; sub(/\.snap$/, "", file); when[file] = int($3); next }
        $1 == "S" { key = $2 "_" $4; print $2 " " $3 " " ((key in when) ? when[key] : 0) }'
}

# Flatpaks of the system installation, applications and runtimes: the version where the
# flatpak declares one, else its branch; the install time from the deployment's "active" link,
# which flatpak replaces with every deployment.
collect_flatpak() {
    have flatpak || return 0
    local base=/var/lib/flatpak
    {
        run find "$base/app" "$base/runtime" -mindepth 4 -maxdepth 4 -name active -printf 'F %P %T@\n' 2>/dev/null
        run flatpak list --system --columns=application,version,branch,arch 2>/dev/null | sed 's/^/L\t/'
    } | awk '
        $1 == "F" { split($2, part, "/"); when[part[1] "/" part[2] "/" part[3]] = int($3); next }
        $1 == "L" {
            n = split($0, column, "\t")
            id = column[2]; version = column[3] != "" ? column[3] : column[4]
            gsub(/ /, "_", version)
            if (id == "" || version == "") next
            key = id "/" column[5] "/" column[4]
            print id " " version " " ((key in when) ? when[key] : 0)
        }'
}

collect_packages() {
    local others t
    collect_dpkg
    others=$(
        collect_rpm
        collect_pacman
        collect_snap
        collect_flatpak
    )
    if [ -n "$others" ]; then
        printf '%s\n' "$others" >>app
        t=$(awk '$3 ~ /^[0-9]+$/ && $3 > 0 && (m == "" || $3 + 0 < m + 0) { m = $3 }
            END { if (m != "") print m }' <<<"$others")
        earliest package_min "$t"
    fi
}

# --- Install time of the operating system ----------------------------------------------------
collect_install_time() {
    # os_install_1: the earliest of the root file system's birth time, the installer's logs and
    # the packages' install times (the base system is installed first). os_install_2: the
    # earliest package-log entry or the root file system's creation time, as local
    # YYYYmmddHHMMSS.
    local first="" stamp="" birth out t file root created line month
    local -a found=() words=()

    birth=$(stat -c %W /)
    case $birth in '' | *[!0-9]* | 0) birth="" ;; esac
    earliest first "$birth"
    # What the installers leave behind, written once at the end of the installation.
    for file in /var/log/installer /var/log/anaconda /root/anaconda-ks.cfg /root/install.log; do
        [ -e "$file" ] && found+=("$file")
    done
    if [ ${#found[@]} -gt 0 ]; then
        out=$(run find "${found[@]}" -maxdepth 1 -type f -printf '%T@\n')
        for t in $out; do earliest first "${t%%.*}"; done
    fi
    earliest first "$package_min"
    [ -z "$first" ] || printf '%s\n' "$first" >os_install_1

    [ -n "$dpkg_read" ] || collect_dpkg logs
    first=$dpkg_first
    if have tune2fs; then
        # The block device of the root file system, from its device number (the mount table
        # gives it, /sys names the device): also right where the table says "/dev/root".
        root=""
        while read -r _ _ number _ point _; do
            [ "$point" = / ] && root=$number
        done </proc/self/mountinfo
        line=""
        if [ -n "$root" ] && [ -r "/sys/dev/block/$root/uevent" ]; then
            while IFS= read -r line; do
                case $line in DEVNAME=*) break ;; esac
            done <"/sys/dev/block/$root/uevent"
        fi
        case $line in DEVNAME=*) root=/dev/${line#DEVNAME=} ;; *) root="" ;; esac
        created=""
        if [ -b "$root" ]; then
            out=$(quick tune2fs -l "$root")
            while IFS= read -r line; do
                case $line in
                "Filesystem created:"*)
                    line=${line#Filesystem created:}
                    created+=${created:+$'\n'}${line#"${line%%[! ]*}"}
                    ;;
                esac
            done <<<"$out"
        fi
        if [ -n "$created" ]; then
            # tune2fs writes local time as ctime does ("Tue May  2 09:51:10 2025"); anything
            # else goes to date.
            read -r -a words <<<"$created"
            month=""
            case ${words[1]-} in
            Jan) month=1 ;; Feb) month=2 ;; Mar) month=3 ;; Apr) month=4 ;; May) month=5 ;;
            Jun) month=6 ;; Jul) month=7 ;; Aug) month=8 ;; Sep) month=9 ;; Oct) month=10 ;;
            Nov) month=11 ;; Dec) month=12 ;;
            esac
            if [[ $created != *$'\n'* && ${#words[@]} -eq 5 && -n $month &&
                ${words[2]} =~ ^[0-9]{1,2}$ && ${words[3]} =~ ^[0-9]{2}:[0-9]{2}:[0-9]{2}$ &&
                ${words[4]} =~ ^[0-9]{4}$ ]]; then
                printf -v stamp '%s%02d%02d%s' "${words[4]}" "$month" "$((10#${words[2]}))" \
                    "${words[3]//:/}"
            else
                stamp=$(quick date -d "$created" +%Y%m%d%H%M%S)
            fi
        fi
        if [ -n "$stamp" ] && { [ -z "$first" ] || [[ $stamp < $first ]]; }; then
            first=$stamp
        fi
    fi
    [ -z "$first" ] || printf '%s\n' "$first" >os_install_2
}

# --- Last login --------------------------------------------------------------------------------
collect_lastlogin() {
    # "lastlogin": the user and the time of the most recent interactive login, as "user,Mon DD
    # HH:MM YYYY", from whichever records the host keeps: wtmp (last), wtmpdb or lastlog2. Boot,
    # shutdown and run-level records are not logins. No record: no file.
    { have wtmpdb && [ -e /var/lib/wtmpdb/wtmp.db ]; } || { have last && [ -s /var/log/wtmp ]; } ||
        { have lastlog2 && [ -e /var/lib/lastlog/lastlog2.db ]; } || return 0
    {
        # wtmp and wtmpdb list logins newest first, whatever the clock said then; lastlog2 has
        # one line per user, so the latest time there counts.
        if have wtmpdb && [ -e /var/lib/wtmpdb/wtmp.db ]; then
            echo "@ordered"
            run wtmpdb last -F 2>/dev/null
        fi
        if have last && [ -s /var/log/wtmp ]; then
            echo "@ordered"
            run last -F -w 2>/dev/null
        fi
        if have lastlog2 && [ -e /var/lib/lastlog/lastlog2.db ]; then
            echo "@per-user"
            run lastlog2 2>/dev/null
        fi
    } | awk '
        BEGIN { split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
                for (i = 1; i <= 12; i++) month[names[i]] = i }
        $0 == "@ordered" || $0 == "@per-user" { ordered = ($0 == "@ordered"); taken = 0; next }
        $1 == "reboot" || $1 == "shutdown" || $1 == "runlevel" || $2 == "system" || $2 == "~" || $2 == "begins" { next }
        ordered && taken { next }
        {
            # The login time: weekday, month, day, hh:mm:ss, an optional zone, year.
            for (i = 2; i + 4 <= NF; i++) {
                if ($i !~ /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun)$/ || !($(i + 1) in month)) continue
                if ($(i + 2) !~ /^[0-9]+$/ || $(i + 3) !~ /^[0-9][0-9]:[0-9][0-9]/) continue
                year = $(i + 4)
                if (year !~ /^[0-9][0-9][0-9][0-9]$/ && i + 5 <= NF) year = $(i + 5)
                if (year !~ /^[0-9][0-9][0-9][0-9]$/) continue
                key = sprintf("%s%02d%02d%s", year, month[$(i + 1)], $(i + 2), substr($(i + 3), 1, 5))
                taken = 1
                if (key > best) {
                    best = key
                    line = sprintf("%s,%s %02d %s %s", $1, $(i + 1), $(i + 2), substr($(i + 3), 1, 5), year)
                }
                break
            }
        }
        END { if (line != "") print line > "lastlogin" }'
}

# KX_PARTS selects sections (tests only).
chosen=" "
for part in ${KX_PARTS:-identity release devices network packages install_time lastlogin}; do
    chosen+="$part "
done
chose() { [[ $chosen == *" $1 "* ]]; }

# The package queries, and the install time that reads their list, run beside the hardware
# listings: with two processors the run takes about as long as the longer of the two.
if chose packages || chose install_time || chose lastlogin; then
    {
        if chose packages; then collect_packages; fi
        if chose install_time; then collect_install_time; fi
        if chose lastlogin; then collect_lastlogin; fi
    } &
fi
if chose identity; then collect_identity; fi
if chose release; then collect_release; fi
if chose devices; then collect_devices; fi
if chose network; then collect_network; fi
wait

exit 0

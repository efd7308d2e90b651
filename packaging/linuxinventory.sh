#!/bin/bash
# Leaves the raw command output that kxinventory's Linux collectors read in the result
# directory. Run as root, with no arguments, from any directory. Every command runs under its
# own time limit and a missing command only skips its file, so the run always completes.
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
uid=$(id -u)
check_dir() { # path, "strict" for the result directory and its parent
    local info type owner mode
    info=$(stat -c '%F:%u:%a' -- "$1" 2>/dev/null) || return 2
    type=${info%%:*}
    owner=${info#*:}
    owner=${owner%%:*}
    mode=$((8#${info##*:}))
    [ "$type" = "symbolic link" ] && refuse "$1 is a symbolic link"
    [ "$type" = directory ] || refuse "$1 is not a directory"
    if [ "$2" = strict ]; then
        [ "$owner" = "$uid" ] || refuse "$1 is owned by another user (uid $owner)"
        [ $((mode & 8#022)) -eq 0 ] || refuse "$1 is writable by group or others"
    else
        [ "$owner" = 0 ] || [ "$owner" = "$uid" ] || refuse "$1 is owned by another user (uid $owner)"
        [ $((mode & 8#022)) -eq 0 ] || [ $((mode & 8#1000)) -ne 0 ] ||
            refuse "$1 is writable by group or others"
    fi
    return 0
}
path=""
rest=${result#/}
check_dir / "$([ "${result%/*}" = "" ] && echo strict)"
while [ -n "$rest" ]; do
    path=$path/${rest%%/*}
    case $rest in */*) rest=${rest#*/} ;; *) rest="" ;; esac
    level=""
    [ "$path" = "$result" ] || [ "$path" = "${result%/*}" ] && level=strict
    check_dir "$path" "$level" && continue
    mkdir -m 0700 -- "$path" 2>/dev/null || refuse "cannot create $path"
    check_dir "$path" "$level" || refuse "cannot create $path"
done

limit=30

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
run find "$result" -mindepth 1 -delete 2>/dev/null
[ -z "$(find "$result" -mindepth 1 -print -quit 2>/dev/null)" ] || refuse "cannot empty it"
cd "$result" || exit 1

# Reads the value of KEY from an os-release style file, without quotes.
release_value() {
    local line value=""
    [ -r "$2" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in "$1="*) value=${line#"$1="} ;; esac
    done <"$2"
    case $value in
    \"*\") value=${value#\"} && value=${value%\"} ;;
    \'*\') value=${value#\'} && value=${value%\'} ;;
    esac
    printf '%s' "$value"
}

# The first line of a file without trailing white space (some release files end in a space).
first_line() {
    local line=""
    [ -r "$1" ] && IFS= read -r line <"$1"
    printf '%s' "${line%"${line##*[![:space:]]}"}"
}

# --- Machine identity ------------------------------------------------------------------------
collect_identity() {
    if have dmidecode && run dmidecode -t system >dmi.tmp 2>/dev/null; then
        mv dmi.tmp dmidecode
    else
        rm -f dmi.tmp
    fi
    # Containers and some virtual machines have no readable DMI table; the kernel's copies of the
    # attributes say the same.
    if ! grep -qE '^[[:space:]]*(Manufacturer|Serial Number):' dmidecode 2>/dev/null; then
        dmi=/sys/devices/virtual/dmi/id
        if [ -d "$dmi" ]; then
            run grep -H -s . "$dmi/sys_vendor" "$dmi/product_name" "$dmi/product_serial" \
                "$dmi/product_uuid" >grep_sys_devices
        fi
    fi

    host=$(first_line /proc/sys/kernel/hostname)
    [ -n "$host" ] || host=$(quick uname -n)
    printf '%s\n' "$host" >hostname
    # The DNS domain; the kernel's NIS domain name is usually "(none)" and says nothing.
    domain=""
    case $host in
    *.*) ;;
    *) have hostname && domain=$(quick hostname -d 2>/dev/null) ;;
    esac
    printf '%s\n' "$domain" >domainname
    quick uname -m >arch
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
    id=$(release_value ID "$osr")
    lsb_id=$(release_value DISTRIB_ID "$etc/lsb-release")
    pretty=$(release_value PRETTY_NAME "$osr")
    version_id=$(release_value VERSION_ID "$osr")

    if [ "$id" = ubuntu ] || [ "$lsb_id" = Ubuntu ]; then
        description=$(release_value DISTRIB_DESCRIPTION "$etc/lsb-release")
        [ -n "$description" ] || description=$pretty
        {
            echo "DISTRIB_ID=Ubuntu"
            [ -r "$etc/lsb-release" ] && grep -v -e '^DISTRIB_DESCRIPTION=' -e '^DISTRIB_ID=' "$etc/lsb-release"
            printf 'DISTRIB_DESCRIPTION="%s"\n' "$description"
        } >os
    elif [ -r "$etc/SuSE-release" ] || case $id in sles | sled | opensuse* | suse*) true ;; *) false ;; esac; then
        if [ -n "$pretty" ]; then
            printf '%s\nVERSION=%s\n' "$pretty" "$version_id" >os
        else
            cat "$etc/SuSE-release" >os
        fi
    elif [ -r "$etc/debian_version" ] && { [ "$id" = debian ] || [ -z "$id" ]; }; then
        {
            first_line "$etc/debian_version"
            echo
            if [ -r "$osr" ]; then cat "$osr"; else echo "Debian GNU/Linux"; fi
        } >os
    else
        release=""
        for file in "$etc/oracle-release" "$etc/redhat-release" "$etc/fedora-release" \
            "$etc/system-release" "$etc/gentoo-release"; do
            release=$(first_line "$file")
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
                *[0-9]*) release="$(release_value NAME "$osr") $version_id" ;;
                esac
                ;;
            *) release="$(release_value NAME "$osr") $version_id" ;;
            esac
            [ -n "$release" ] || release=$(release_value NAME "$osr")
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
    run cat /proc/cpuinfo >cpu 2>/dev/null || return
    if grep -q '^model name' cpu && grep -q '^physical id' cpu && grep -q '^cpu MHz' cpu &&
        grep -q '^cpu cores' cpu; then
        return
    fi
    have lscpu && run lscpu >cpu_lscpu.tmp 2>/dev/null
    grep -H -s . /sys/devices/system/cpu/cpu[0-9]*/topology/physical_package_id >cpu_sys.tmp
    have dmidecode && run dmidecode -t processor >cpu_dmi.tmp 2>/dev/null
    touch cpu_lscpu.tmp cpu_dmi.tmp
    awk '
        function value(line) { sub(/^[^:]*:[ \t]*/, "", line); sub(/[ \t]+$/, "", line); return line }
        function key(line) { sub(/[ \t]*:.*/, "", line); sub(/^[ \t]+/, "", line); return line }
        function package(n) { return (n in pkg && pkg[n] !~ /^-/) ? pkg[n] + 0 : 0 }
        FILENAME == ARGV[1] {
            k = key($0); v = value($0)
            if (v == "" || v == "-") next
            if (k == "Model name" && lmodel == "") lmodel = v
            else if (k == "Vendor ID" && lvendor == "") lvendor = v
            else if ((k == "Core(s) per socket" || k == "Core(s) per cluster") && lcores == "") lcores = v
            else if (k == "CPU max MHz" && lmhz == "") lmhz = v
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
            if ($0 ~ /^processor[ \t]*:/) count[package(value($0))]++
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
                if (name == "") name = dmodel
                if (name != "") print "model name\t: " name
            }
            if (!hmhz) {
                mhz = clock != "" ? clock : lmhz != "" ? lmhz : dmhz
                if (mhz != "") print "cpu MHz\t\t: " mhz
            }
            if (!hcores) print "cpu cores\t: " (lcores ~ /^[1-9]/ ? lcores + 0 : dcores != "" ? dcores : count[p])
        }
        /^processor[ \t]*:/ {
            finish()
            inblock = 1; n = value($0); hid = hname = hmhz = hcores = 0; own = clock = ""
            print; next
        }
        /^[ \t]*$/ { finish(); print; next }
        inblock {
            if ($0 ~ /^physical id/) hid = 1
            else if ($0 ~ /^model name/) hname = 1
            else if ($0 ~ /^cpu MHz/) hmhz = 1
            else if ($0 ~ /^cpu cores/) hcores = 1
            else if ($0 ~ /^clock[ \t]*:/) { clock = value($0); sub(/MHz$/, "", clock) }
            else if ($0 ~ /^cpu[ \t]*:/) own = value($0)
        }
        { print }
        END { finish() }
    ' cpu_lscpu.tmp cpu_sys.tmp cpu_dmi.tmp cpu ./cpu >cpu.tmp && mv cpu.tmp cpu
    rm -f cpu_lscpu.tmp cpu_sys.tmp cpu_dmi.tmp cpu.tmp
}

collect_devices() {
    collect_cpu
    run cat /proc/meminfo >mem 2>/dev/null

    # Real disks only: memory-backed and loop devices (zram swap, ram disks) hold nothing of the
    # host, and a disk reached over several paths (multipath) is one disk, known by its WWN.
    # Models lose the padding that some controllers give them.
    if have lsblk; then
        run lsblk -P -b -d -o TYPE,MODEL,SIZE,KNAME,WWN 2>/dev/null | awk '
            function field(name) {
                if (!match($0, name "=\"[^\"]*\"")) return ""
                return substr($0, RSTART + length(name) + 2, RLENGTH - length(name) - 3)
            }
            {
                kname = field("KNAME"); wwn = field("WWN"); model = field("MODEL")
                if (kname ~ /^(zram|ram|loop)[0-9]/) next
                if (wwn != "" && seen[wwn]++) next
                sub(/^[ \t]+/, "", model); sub(/[ \t]+$/, "", model)
                printf "TYPE=\"%s\" MODEL=\"%s\" SIZE=\"%s\" KNAME=\"%s\"\n", field("TYPE"), model, field("SIZE"), kname
            }' >physical_disk
    fi

    # Local file systems only, so a dead network mount cannot hang the run; memory-backed and
    # read-only image file systems hold no data of the host.
    if have df; then
        run df -P -T -B1 -l -x tmpfs -x devtmpfs -x squashfs -x ramfs -x efivarfs 2>/dev/null |
            tr -s ' ' >logical_disk
    fi

    if have lspci; then
        run lspci 2>/dev/null | grep -m 1 -E 'VGA compatible controller|3D controller|Display controller|XGA compatible controller' >video
        [ -s video ] || rm -f video
    fi
}

# --- Network adapters ------------------------------------------------------------------------
collect_network() {
    # PCI names for adapters udev does not describe (containers without a udev database).
    declare -A pci_vendor pci_device
    if have lspci && [ ! -d /run/udev/data ]; then
        slot=""
        while IFS=$'\t' read -r key value; do
            case $key in
            Slot:) slot=$value ;;
            Vendor:) pci_vendor[$slot]=$value ;;
            Device:) pci_device[$slot]=$value ;;
            esac
        done < <(run lspci -vmm -D 2>/dev/null)
    fi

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
            # A Xen host's backend of a guest's adapter is the guest's link, not the host's.
            case $(readlink -f "$path/device") in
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
                device=$(readlink -f "$path/device")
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
        run ip addr show 2>/dev/null | tr -s ' ' | awk -v keep="$keep" '
            /^[0-9]+: / { if (file != "") close(file)
                          name = $2; sub(/:$/, "", name); sub(/@.*/, "", name)
                          file = index(keep, " " name " ") ? "ip_" name : ""; inet = 0 }
            / inet / { if (inet++) next }
            file != "" { print > file }'
    elif have ifconfig; then
        run ifconfig -a 2>/dev/null | tr -s ' ' | awk -v keep="$keep" '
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

collect_dpkg() {
    have dpkg-query && [ -s /var/lib/dpkg/status ] || return 0
    # The install date from the dpkg log where it has one (the latest "install" of the
    # package), otherwise the time dpkg last wrote the package's file list.
    {
        run dpkg-query -W -f='P ${db:Status-Status} ${Package} ${Version} ${db-fsys:Last-Modified}\n' 2>/dev/null
        # Older dpkg lacks the file-list time field; the list files give it ("pkg.list" and
        # "pkg:arch.list" both exist).
        run find /var/lib/dpkg/info -maxdepth 1 -name '*.list' -printf 'L %f %T@\n' 2>/dev/null
        logs=(/var/log/dpkg.log*)
        if [ -e "${logs[0]}" ]; then
            run zcat -f "${logs[@]}" 2>/dev/null | awk '$3 == "install" && NF >= 4 {
                name = $4; sub(/:.*/, "", name); when = $1 " " $2
                if (!(name in last) || when > last[name]) last[name] = when
            } END { for (n in last) print "D " n " " last[n] }' >dpkg_dates.tmp
            # One date call converts every log date; each output line repeats its input, so a
            # date the converter rejects simply finds no partner.
            awk '{ print $3 " " $4 }' dpkg_dates.tmp | sort -u |
                run date -f - '+S %Y-%m-%d %H:%M:%S %s' 2>/dev/null
            cat dpkg_dates.tmp
            rm -f dpkg_dates.tmp
        fi
    } | awk '
        $1 == "S" { seconds[$2 " " $3] = $4; next }
        $1 == "D" { logged[$2] = $3 " " $4; next }
        $1 == "L" { f = $2; sub(/\.list$/, "", f); sub(/:.*/, "", f); t = int($3)
                    if (!(f in listed) || t < listed[f]) listed[f] = t; next }
        $1 == "P" && $2 != "not-installed" && $2 != "config-files" && NF >= 4 {
            n++; pkg[n] = $3; ver[n] = $4; fsys[n] = (NF >= 5) ? $5 : "" }
        END {
            for (i = 1; i <= n; i++) {
                t = fsys[i]
                if (t == "" && (pkg[i] in listed)) t = listed[pkg[i]]
                if ((pkg[i] in logged) && (logged[pkg[i]] in seconds)) t = seconds[logged[pkg[i]]]
                if (t == "") t = 0
                print pkg[i] " " ver[i] " " t
            }
        }'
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
    {
        collect_dpkg
        collect_rpm
        collect_pacman
        collect_snap
        collect_flatpak
    } >app
    [ -s app ] || rm -f app
}

# --- Install time of the operating system ----------------------------------------------------
collect_install_time() {
    # os_install_1: the earliest of the root file system's birth time, the installer's logs and
    # the packages' install times (the base system is installed first). os_install_2: the
    # earliest package-log entry or the root file system's creation time, as local
    # YYYYmmddHHMMSS.

    birth=$(quick stat -c %W / 2>/dev/null)
    case $birth in '' | *[!0-9]* | 0) birth="" ;; esac
    {
        [ -n "$birth" ] && echo "$birth"
        # What the installers leave behind, written once at the end of the installation.
        run find /var/log/installer /var/log/anaconda /root/anaconda-ks.cfg /root/install.log \
            -maxdepth 1 -type f -printf '%T@\n' 2>/dev/null | cut -d . -f 1
        [ -r app ] && awk '$3 ~ /^[0-9]+$/ && $3 > 0 { print $3 }' app
    } | sort -n | head -n 1 >os_install_1
    [ -s os_install_1 ] || rm -f os_install_1

    {
        logs=(/var/log/dpkg.log*)
        if [ -e "${logs[0]}" ]; then
            run zcat -f "${logs[@]}" 2>/dev/null |
                awk '$1 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ && $2 ~ /^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]$/ {
                    s = $1 $2; gsub(/[-:]/, "", s); if (m == "" || s < m) m = s } END { if (m != "") print m }'
        fi
        if have tune2fs && have findmnt; then
            root=$(quick findmnt -n -o SOURCE / 2>/dev/null)
            created=""
            [ -b "$root" ] && created=$(quick tune2fs -l "$root" 2>/dev/null | sed -n 's/^Filesystem created: *//p')
            [ -n "$created" ] && quick date -d "$created" +%Y%m%d%H%M%S 2>/dev/null
        fi
    } | sort | head -n 1 >os_install_2
    [ -s os_install_2 ] || rm -f os_install_2
}

# --- Last login --------------------------------------------------------------------------------
collect_lastlogin() {
    # "lastlogin": the user and the time of the most recent interactive login, as "user,Mon DD
    # HH:MM YYYY", from whichever records the host keeps: wtmp (last), wtmpdb or lastlog2. Boot,
    # shutdown and run-level records are not logins. No record: no file.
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
        END { if (line != "") print line }' >lastlogin
    [ -s lastlogin ] || rm -f lastlogin
}

# KX_PARTS selects sections (tests only); the install time reads the package list.
for part in ${KX_PARTS:-identity release devices network packages install_time lastlogin}; do
    case $part in
    identity) collect_identity ;;
    release) collect_release ;;
    devices) collect_devices ;;
    network) collect_network ;;
    packages) collect_packages ;;
    install_time) collect_install_time ;;
    lastlogin) collect_lastlogin ;;
    esac
done

exit 0

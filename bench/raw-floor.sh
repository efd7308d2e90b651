#!/bin/bash
# The raw-command floor of one inventory run: each command the collection script cannot do
# without, run once, in turn, with the arguments the script gives it, output discarded. What
# the whole run (script and agent) costs is compared with this. A command the machine lacks or
# that fails (dmidecode without a DMI table) is skipped, as the script skips it.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C
{
    dmidecode -t system
    cat /proc/cpuinfo
    cat /proc/meminfo
    lsblk -P -b -d -o TYPE,MODEL,SIZE,KNAME,WWN
    df -P -T -B1 -l -x tmpfs -x devtmpfs -x squashfs -x ramfs -x efivarfs
    lspci
    ip addr show
    dpkg-query -W -f='P ${db:Status-Status} ${Package} ${Version} ${db-fsys:Last-Modified}\n'
} >/dev/null 2>&1
exit 0

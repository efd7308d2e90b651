#!/usr/bin/env bash
# Installs the peers that bench/timed_runs.py whole-run measures beside kxinventory: facter,
# fusioninventory-agent and ocsinventory-agent, from Debian. Benchmarks only: nothing in the
# build, the tests or the README's install steps calls it.
set -euo pipefail
# shellcheck source=../tools/as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../tools/as-root.sh"
as_root "$0" "$@"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Their recommended packages are the commands they read the hardware with (dmidecode, pciutils,
# hdparm, net-tools, ...): without them the peers would do less work than on a real host.
apt-get install -y -qq facter fusioninventory-agent ocsinventory-agent >/dev/null

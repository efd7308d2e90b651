#!/usr/bin/env bash
# Installs every Debian/Ubuntu package needed to build, test and benchmark kxinventory: what
# tools/install-build-deps.sh installs, and below it what the tests, fuzzing, package tests and
# benchmarks need.
set -euo pipefail
# shellcheck source=as-root.sh source-path=SCRIPTDIR
. "$(dirname "$0")/as-root.sh"
as_root "$0" "$@"
bash "$(dirname "$0")/install-build-deps.sh"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends \
  `# unit tests and benchmarks` \
  googletest libgtest-dev libgmock-dev libbenchmark-dev libboost-locale1.74-dev libboost-dev \
  pkg-config tzdata \
  `# locale sources: the property-list reader and Shift-JIS tests build locales with localedef` \
  locales \
  `# libFuzzer targets (tools/run-fuzz.sh)` \
  clang \
  `# shell scripts are checked with it` \
  shellcheck \
  `# upload tests against a real web server, over HTTP and HTTPS` \
  nginx openssl curl \
  `# property-list oracle and benchmark baseline` \
  libplist-dev libplist-utils \
  `# package test (tests/package/run.sh): Debian roots, the .rpm, lintian, symbol checks` \
  debootstrap rpm lintian binutils \
  `# recorded machines (test_machines): rpmbuild makes real rpm databases; bzip2 and xz-utils` \
  `# unpack the shared /proc and /sys dumps some of them are built from` \
  bzip2 xz-utils \
  `# manual pages are checked with groff` \
  groff-base \
  >/dev/null
for locale in en_US ja_JP; do
  locale -a | grep -qx "${locale}.utf8" || localedef -i "$locale" -f UTF-8 "${locale}.UTF-8"
done

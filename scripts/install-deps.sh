#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips apt when
# they are all there already.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  # iproute2 (ip) sets up loopback in the tests' network namespace
  iproute2
  # the desktop program, and its tests and pictures without a display
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xvfb xauth
  # downloads over FTP; the tests' FTP server; the benchmark's yardstick
  libcurl4-openssl-dev python3-pyftpdlib curl
  # the install tree and the Debian package, checked by the tests: desktop
  # entry validation, dpkg-shlibdeps, manual pages, bash completion, file(1)
  desktop-file-utils dpkg-dev man-db bash-completion file
  # systemd-analyze, which verifies the server's user unit and rates its hardening
  systemd
  # the server's PostgreSQL index (pg_trgm is in postgresql-contrib) and its
  # tests' throwaway cluster
  postgresql-15 postgresql-contrib libpq-dev
  # the gatherer: HTML index pages, and its tests' and benchmark's peers
  libxml2-dev nginx-light lftp wget)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Does nothing when they are all present; needs root (or sudo) otherwise.
# python3 runs the include check of the layers (scripts/check_layers.py);
# iproute2 makes the links of the multi-host rig (tests/rig/rig.sh);
# openssh-server gives the sshd that a parallel step may start on its nodes.
# libssl-dev is OpenSSL 3's libcrypto, with which cvrclusterauth makes the
# cluster's keys and certificate.
set -euo pipefail
# The database tests start a private PostgreSQL server of their own; a system
# cluster that the server package may start is never used.
PKGS=(g++ cmake make pkg-config libtirpc-dev unixodbc-dev libsqliteodbc libsqlite3-dev
      postgresql postgresql-client odbc-postgresql
      munge libmunge-dev googletest libgtest-dev libgmock-dev libbenchmark-dev clang
      libclang-rt-14-dev procps python3 iproute2 openssh-server libssl-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# No service a package installs is started: the tests start the daemons
# they need on private ports (a system sshd on port 22 is never wanted).
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
cleanup() { [ "$made_policy" -eq 1 ] && $SUDO rm -f "$policy"; return 0; }
trap cleanup EXIT
$SUDO apt-get update -qq </dev/null
$SUDO apt-get install -y -qq "${missing[@]}" </dev/null

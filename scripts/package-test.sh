#!/usr/bin/env bash
# Installs the built package into a clean Debian 12 root with apt, which resolves every
# dependency from Debian's mirror, then starts the installed program there under a private
# Xvfb and D-Bus session bus until its tray item registers, and quits it from the tray's menu.
# Runs as root (the root is made and entered with mmdebstrap's root mode and chroot); nothing
# stays behind: the root lives in a temporary folder that mmdebstrap removes.
#   sudo bash scripts/package-test.sh build-release/velquist_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(realpath "$1")
mirror=${VELQUIST_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${VELQUIST_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

# The start runs outside the root (the X server, the bus and the stand-in tray host are the
# test's), so the root holds nothing but apt's own packages, the program and its dependencies.
mmdebstrap --variant=apt --mode=root --format=null --dpkgopt=force-unsafe-io \
  --aptopt="Acquire::Languages \"none\"" \
  --customize-hook="copy-in '$deb' /tmp" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/$(basename "$deb")" \
  --customize-hook="bash scripts/package-start-test.sh \"\$1\"" \
  bookworm /dev/null \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $security bookworm-security main"

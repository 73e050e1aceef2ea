#!/usr/bin/env bash
# Makes a clean Debian 12 root from Debian's mirror, where apt resolves every dependency, and
# tries the built package there as package-root-test.sh says: counted with and without
# recommends, installed, started and quit from the tray, its window playing the tool's clips,
# links opened, removed, the user install of its build tree tried, installed with recommends.
# Runs as root (the root is made and entered with mmdebstrap's root mode and chroot); nothing
# stays behind: the root lives in a temporary folder that mmdebstrap removes.
#   sudo bash scripts/package-test.sh build-release/velquist_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(realpath "$1")
# The release build tree the package was made from: its user install is tried in the root too.
build=$(dirname "$deb")
mirror=${VELQUIST_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${VELQUIST_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

# The start runs outside the root (the X server, the bus and the stand-in tray host are the
# test's), so the root holds nothing but apt's own packages, the program and its dependencies,
# and for the user install the desktop tools, cmake and a copy of the build tree.
mmdebstrap --variant=apt --mode=root --format=null --dpkgopt=force-unsafe-io \
  --aptopt="Acquire::Languages \"none\"" \
  --customize-hook="copy-in '$deb' /tmp" \
  --customize-hook="bash scripts/package-root-test.sh \"\$1\" /tmp/$(basename "$deb") '$build'" \
  bookworm /dev/null \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $security bookworm-security main"

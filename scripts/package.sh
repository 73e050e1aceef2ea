#!/usr/bin/env bash
# Builds the Debian package from the release build (build-release/velquist_<version>_<arch>.deb),
# checks it with lintian (an error fails; its tags are shown down to I:), and, with
# --install-test, tries it in a clean Debian 12 root: counted, installed, started, links
# delivered by xdg-open, removed, installed with recommends (scripts/package-test.sh; needs
# root and Debian's mirror).
#   bash scripts/package.sh [--install-test]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
# Only what the package holds: the release tree also has the benchmark programs.
cmake --build --preset release --target velquist package_changelog
(cd build-release && cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
deb=build-release/velquist_${version}_$(dpkg --print-architecture).deb
lintian --fail-on error --display-info --info "$deb"
if [ "${1:-}" = "--install-test" ]; then
  bash scripts/package-test.sh "$deb"
fi

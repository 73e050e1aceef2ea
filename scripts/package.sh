#!/usr/bin/env bash
# Builds the Debian package from the release build (build-release/velquist_<version>_<arch>.deb),
# checks it with lintian (an error fails; its tags are shown down to I:), and, with
# --install-test, tries it in a clean Debian 12 root: counted, installed, started, links
# delivered by xdg-open, removed, installed with recommends (scripts/package-test.sh; needs
# root and Debian's mirror).
# Under sudo, root only installs the build dependencies and makes the clean root: the build,
# the package and its check run as the user who called sudo, so the build tree stays theirs.
#   bash scripts/package.sh [--install-test]
set -euo pipefail
cd "$(dirname "$0")/.."

as_person=()
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "${SUDO_UID:-0}" -ne 0 ]; then
  as_person=(runuser -u "$SUDO_USER" --)
  # What an earlier run as root left in the build tree goes back to its owner.
  if [ -d build-release ]; then chown -R --from=0 "$SUDO_UID:$SUDO_GID" build-release; fi
fi

bash scripts/install-deps.sh
"${as_person[@]}" cmake --preset release >/dev/null
# Only what the package holds, and the clip maker its install test plays a clip of: the
# release tree also has the benchmark programs.
"${as_person[@]}" cmake --build --preset release --target velquist package_changelog \
  velquist_sample_clip
(cd build-release && "${as_person[@]}" cpack -G DEB)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-release/CMakeCache.txt)
deb=build-release/velquist_${version}_$(dpkg --print-architecture).deb
"${as_person[@]}" lintian --fail-on error --display-info --info "$deb"
if [ "${1:-}" = "--install-test" ]; then
  bash scripts/package-test.sh "$deb"
fi

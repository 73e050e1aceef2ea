#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test inside a virtual X display
# and a private D-Bus session with a keyring and a notification server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
preset=${VELQUIST_PRESET:-default}
if [ "${CI:-}" = "true" ]; then preset=ci; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

case "$preset" in
  ci) build_dir=build-ci ;;
  asan) build_dir=build-asan ;;
  *) build_dir=build ;;
esac

# One ctest run for both labels, so the summary counts every test. Unit tests need no
# display but do not mind one; gui tests find X, D-Bus, the keyring and notifications here.
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  bash scripts/gui-session.sh ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"

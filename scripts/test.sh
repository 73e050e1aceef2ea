#!/usr/bin/env bash
# Installs what the project needs, builds it and runs every test inside a virtual X display
# and a private D-Bus session with a keyring and a notification server. Under CI=true it builds
# once, the ci-asan preset: warnings are errors, and AddressSanitizer or undefined behaviour
# fails the test that meets it (one build and one run of the suite keep CI short on a small
# machine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
presets=("${VELQUIST_PRESET:-default}")
if [ "${CI:-}" = "true" ]; then presets=(ci-asan); fi

build_dir_of() {
  case "$1" in
    ci) echo build-ci ;;
    asan) echo build-asan ;;
    ci-asan) echo build-ci-asan ;;
    *) echo build ;;
  esac
}

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
for preset in "${presets[@]}"; do
  echo "== the test suite of the $preset build"
  # A sanitizer finding ends its process, so its test fails. Leak reports are off here: the
  # desktop libraries (GTK, WebKit, fontconfig) keep allocations to the end of the process;
  # the fuzz targets check our parsers for leaks.
  # One ctest run for both labels, so the summary counts every test. Unit tests need no
  # display but do not mind one; gui tests find X, D-Bus, the keyring and notifications here.
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/ubsan.supp \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
    bash scripts/gui-session.sh ctest --test-dir "$(build_dir_of "$preset")" --output-on-failure \
    -j "$(nproc)" || status=1
done
exit $status

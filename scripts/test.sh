#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit, differential and app tests, the end-to-end
# tests through the real window, one pass of the native tests under ASan + UBSan, and the fuzz
# targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export NO_AT_BRIDGE=1 GTK_A11Y=none

# Tests talk to loopback only. Where the machine allows it they run in a network namespace of their
# own that has nothing but loopback, so a request to any other address fails at once and never leaves
# the machine; elsewhere every HTTP client is pointed at a closed loopback proxy.
offline() {
  if unshare --net true 2>/dev/null; then
    unshare --net -- bash -c 'ip link set lo up && exec "$@"' offline "$@"
  else
    env http_proxy=http://127.0.0.1:1 https_proxy=http://127.0.0.1:1 HTTPS_PROXY=http://127.0.0.1:1 \
      ALL_PROXY=http://127.0.0.1:1 all_proxy=http://127.0.0.1:1 no_proxy=127.0.0.1,localhost \
      NO_PROXY=127.0.0.1,localhost "$@"
  fi
}

# Windowed tests need a display and a session bus; start them unless already present.
session=()
if [[ -z ${DISPLAY:-} || -z ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then
  session=(xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session --)
fi

echo "== build (ci preset: warnings as errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

echo "== native tests"
offline "${session[@]}" ctest --preset ci -j "$jobs"

echo "== front-end tests (Vitest, then screenshots of the built page in Chromium)"
offline bash -c 'cd ui && npm test --silent && npm run --silent test:screens'

echo "== app and end-to-end tests"
offline "${session[@]}" env BELVO_BUILD_DIR="$PWD/build/ci" node --test --test-concurrency=1 tests/app/ tests/e2e/

echo "== native tests under ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
offline "${session[@]}" env ASAN_OPTIONS=detect_leaks=0 ctest --preset asan -j "$jobs"

echo "== fuzz targets (bounded)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  echo "-- $(basename "$target")"
  "$target" -max_total_time="${BELVO_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 2>&1 | tail -n 2
done
echo "all tests passed"

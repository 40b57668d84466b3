#!/usr/bin/env bash
# Sets up, builds and runs every test: native unit, differential and app tests, the end-to-end
# tests through the real window, one pass of the native tests under ASan + UBSan, and the fuzz
# targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export NO_AT_BRIDGE=1 GTK_A11Y=none

# Windowed tests need a display and a session bus; start them unless already present.
in_session() {
  if [[ -n ${DISPLAY:-} && -n ${DBUS_SESSION_BUS_ADDRESS:-} ]]; then "$@"; else
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$@"
  fi
}

echo "== build (ci preset: warnings as errors)"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"

echo "== native tests"
in_session ctest --preset ci -j "$jobs"

echo "== app and end-to-end tests"
in_session env BELVO_BUILD_DIR="$PWD/build/ci" NODE_PATH="$PWD/ui/node_modules" \
  node --test --test-concurrency=1 tests/app/ tests/e2e/

echo "== native tests under ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 in_session ctest --preset asan -j "$jobs" -LE no-asan

echo "== fuzz targets (bounded)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/fuzz/*_fuzz; do
  [[ -x $target ]] || continue
  echo "-- $(basename "$target")"
  "$target" -max_total_time="${BELVO_FUZZ_SECONDS:-60}" -timeout=10 -rss_limit_mb=2048 2>&1 | tail -n 2
done
echo "all tests passed"

#!/usr/bin/env bash
# Sets up, builds the optimised product and starts Belvo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target belvo
exec ./build/release/belvo

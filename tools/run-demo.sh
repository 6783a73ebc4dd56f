#!/usr/bin/env bash
# The main job: builds halvex's simulator build and the demo in build/demo,
# then runs the demo against the simulated boards. The exit status is the
# demo's: 0 when every call gave what the simulated boards promise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh --demo
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/demo --target demo
exec build/demo/examples/demo

#!/usr/bin/env bash
# The main job: builds halvex and runs the demo against simulated boards.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh --demo
cmake --preset dev -DHALVEX_BUILD_TESTS=OFF >/dev/null
cmake --build --preset dev
if [ -x build/dev/examples/demo ]; then
  exec build/dev/examples/demo
fi
echo "halvex built: $(ls build/dev/libhalvex.so* 2>/dev/null | head -n1 || echo 'build/dev (core only)')"

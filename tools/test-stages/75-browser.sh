#!/usr/bin/env bash
# The browser panel in the system's headless Chromium, driven by Playwright
# (playwright-core from npm, pinned in tests/browser/package-lock.json),
# against simulated boards; its screenshot lands in build/panel.png.
set -euo pipefail
cd "$(dirname "$0")/../.."
command -v chromium >/dev/null || { echo "browser: no chromium (tools/setup-debian.sh installs it)" >&2; exit 1; }
[ -f build/dev/CMakeCache.txt ] || cmake --preset dev >/dev/null
cmake --build --preset dev --target halvexctl halvex_sim >/dev/null
build/dev/tools/halvexctl/halvexctl panel --help >/dev/null ||
  { echo "browser: halvexctl was built without its panel (cpp-httplib)" >&2; exit 1; }
npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
HALVEXCTL="$PWD/build/dev/tools/halvexctl/halvexctl" HALVEX_SIM_DIR="$PWD/build/dev/sim" \
  SCREENSHOT="$PWD/build/panel.png" node --test tests/browser/

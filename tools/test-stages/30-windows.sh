#!/usr/bin/env bash
# halvex.dll for 64-bit and 32-bit Windows, cross-built with mingw-w64: the
# export and import tables read back from each DLL, the behaviour suite
# against the scripted driver built as ftd2xx.dll, and the demo against the
# simulator built as ftd2xx.dll, all under wine (prefix build/wineprefix).
set -euo pipefail
cd "$(dirname "$0")/../.."
for preset in mingw-x64 mingw-x86; do
  echo "--- $preset"
  cmake --workflow --preset "$preset"
done

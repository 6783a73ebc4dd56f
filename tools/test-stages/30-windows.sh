#!/usr/bin/env bash
# halvex.dll for 64-bit and 32-bit Windows, cross-built with mingw-w64: the
# export and import tables read back from each DLL, the Windows suite and the
# behaviour tests (GoogleTest, built for Windows) against the fake driver
# built as ftd2xx.dll, and the demo against the simulator built as
# ftd2xx.dll, all under wine (prefix build/wineprefix). Then once the plain
# form, CMake's default generator and no options, built whole and read back.
set -euo pipefail
cd "$(dirname "$0")/../.."
for preset in mingw-x64 mingw-x86; do
  echo "--- $preset"
  cmake --workflow --preset "$preset"
done

echo "--- mingw-x64, Unix Makefiles, no options"
plain=build/mingw-x64-makefiles
cmake -S . -B "$plain" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-x86_64.cmake >/dev/null
jobs=$(nproc)
# The Windows suite and what it links (the fake DLL, halvex.dll): the link
# that failed with this generator, without building every test a third time.
cmake --build "$plain" -j "$((jobs < 6 ? jobs : 6))" --target wine_suite >/dev/null
ctest --test-dir "$plain" --output-on-failure -R '^windows\.(exports|wineprefix|wine_suite)$'

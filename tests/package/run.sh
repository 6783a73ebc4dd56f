#!/usr/bin/env bash
# Installs halvex into a scratch prefix and builds a tiny C and C++ program
# against the installed tree, once with find_package(halvex) and once with
# pkg-config, then runs them. The library is the simulated-bus build: the
# programs talk to simulated board 0. Then the HTML API reference, where
# Doxygen is found, and the tty build on a machine without libusb and
# libftdi.
#   tests/package/run.sh [build-dir]      default build/package
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/package}
prefix="$PWD/$build/prefix"
consumer="$PWD/tests/package/consumer"


rm -rf "$prefix" "$build/consumer-cmake" "$build/consumer-pc"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_EXAMPLES=OFF -DHALVEX_DRIVER=sim >/dev/null
cmake --build "$build" --target halvex
cmake --install "$build" --component halvex_runtime >/dev/null
cmake --install "$build" --component halvex_development >/dev/null

libdir=$(ls -d "$prefix"/lib*/ | head -n1)
for f in include/halvex.h include/halvex.hpp include/halvex_version.h; do
  test -f "$prefix/$f" || { echo "package: $f not installed" >&2; exit 1; }
done
test -f "$libdir/cmake/halvex/halvexConfig.cmake"
test -f "$libdir/pkgconfig/halvex.pc"
test -L "$libdir/libhalvex.so" && test -e "$libdir/libhalvex.so.1"

echo "--- find_package(halvex)"
cmake -S "$consumer" -B "$build/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/consumer-cmake" >/dev/null
"$build/consumer-cmake/consumer_c"
"$build/consumer-cmake/consumer_cpp"

echo "--- pkg-config halvex"
mkdir -p "$build/consumer-pc"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
test "$(pkg-config --modversion halvex)" = "$(cat VERSION)"
rpath="-Wl,-rpath,$(pkg-config --variable=libdir halvex)"
cc -std=c99 -Wall -Werror "$consumer/consumer.c" -o "$build/consumer-pc/consumer_c" \
  $(pkg-config --cflags --libs halvex) "$rpath"
c++ -std=c++17 -Wall -Werror "$consumer/consumer.cpp" -o "$build/consumer-pc/consumer_cpp" \
  $(pkg-config --cflags --libs halvex) "$rpath"
"$build/consumer-pc/consumer_c"
"$build/consumer-pc/consumer_cpp"
if grep -q '^HALVEX_INSTALL_HTMLDIR:' "$build/CMakeCache.txt"; then
  echo "--- the API reference (component halvex_doc)"
  html="$prefix/$(sed -n 's/^HALVEX_INSTALL_HTMLDIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
  # Not built, it is left out, as the man pages are: the install succeeds.
  rm -rf "$build/docs/html"
  cmake --install "$build" --component halvex_doc >/dev/null
  [ ! -e "$html" ] || { echo "package: $html installed before the reference was built" >&2; exit 1; }
  cmake --build "$build" --target docs >/dev/null
  cmake --install "$build" --component halvex_doc >/dev/null
  test -f "$html/index.html" && test -f "$html/halvex_8h.html" || { echo "package: no API reference in $html" >&2; exit 1; }
  echo "$html: $(ls "$html" | wc -l) files"
fi

echo "--- the tty build with the C library alone"
# pkg-config sees every library of this machine but libusb and libftdi: the
# tty build, the library and halvexctl, needs neither, and its library links
# nothing beyond the C and C++ runtime.
pcdir="$PWD/$build/pkgconfig-without-usb"
rm -rf "$pcdir" && mkdir -p "$pcdir"
IFS=: read -ra pcpath <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pcpath[@]}"; do
  for pc in "$dir"/*.pc; do
    case ${pc##*/} in libusb-1.0.pc | libftdi1.pc | libftdipp1.pc | '*.pc') ;; *) ln -sf "$pc" "$pcdir/" ;; esac
  done
done
tty="$build/tty-only"
PKG_CONFIG_LIBDIR="$pcdir" PKG_CONFIG_PATH='' cmake -S . -B "$tty" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_EXAMPLES=OFF -DHALVEX_DRIVER=tty >"$tty.log"
grep -q 'no ftdi driver' "$tty.log" || { echo "package: the tty build found libftdi after all" >&2; exit 1; }
cmake --build "$tty" --target halvex halvexctl >"$tty-build.log" 2>&1 ||
  { tail -n 30 "$tty-build.log"; echo "package: the tty build failed without libusb and libftdi" >&2; exit 1; }
extra=$(ldd "$tty/libhalvex.so.1" | awk '{print $1}' | grep -v -E '^(linux-vdso\.|/.*/ld-linux|lib(c|m|stdc\+\+|gcc_s)\.so)' || true)
[ -z "$extra" ] || { echo "package: the tty library links $extra" >&2; exit 1; }
"$tty/tools/halvexctl/halvexctl" --version | grep -q 'driver tty' || { echo "package: halvexctl of the tty build" >&2; exit 1; }
echo "package: installed tree used through find_package and pkg-config; the tty build needs the C library alone"

#!/usr/bin/env bash
# The Debian packages as a user meets them: made by CPack from the developer
# build, judged by lintian (no error, no warning that debian/lintian-overrides
# does not explain), installed with apt, used (the README's C and C++ quick
# starts built against the installed files through pkg-config and
# find_package, halvexctl scan on the installed simulator, the tty build
# picked by the loader path, the API reference's pages and what they link),
# then purged, leaving nothing of them on the file system.
#   tests/package/deb.sh [build-dir]      default build/dev (configured and built if need be)
# Installs into /usr: as root, or through sudo.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/dev}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(halvexctl libhalvex-dev libhalvex-doc libhalvex-sim1 libhalvex-tty1 libhalvex1)
scratch=$(mktemp -d)
cleanup() {
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "deb: $*" >&2
  exit 1
}

echo "--- packages"
[ -f "$build/CMakeCache.txt" ] || cmake --preset dev >/dev/null
rm -rf "$build/deb"
cmake --build "$build" --target package >/dev/null
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build"/deb/"${p}"_*.deb 2>/dev/null) || fail "$p was not made"
  debs+=("$PWD/$deb")
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$(basename "$deb"): ${depends:-no dependencies}"
done
# The reference is one package for every architecture.
[ "$(dpkg-deb -f "$build"/deb/libhalvex-doc_*.deb Architecture)" = all ] || fail "libhalvex-doc is not Architecture: all"

echo "--- lintian"
lintian --fail-on error,warning "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "${debs[@]}" >/dev/null 2>&1 || fail "lintian found errors or warnings (above)"

echo "--- apt-get install"
for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || fail "$p is installed already"
done
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
# What the packages put on the file system that was not there before.
owned="$scratch/owned"
for p in "${packages[@]}"; do dpkg -L "$p"; done | LC_ALL=C sort -u >"$owned"
test -f /usr/lib/udev/rules.d/60-halvex.rules || fail "the udev rule is not in /usr/lib/udev/rules.d"

echo "--- the README's quick starts against the installed files"
sed -n "/^cat > hello.c <<'EOF'/,/^EOF/{//!p}" README.md >"$scratch/hello.c"
sed -n "/^cat > hello.cpp <<'EOF'/,/^EOF/{//!p}" README.md >"$scratch/hello.cpp"
[ -s "$scratch/hello.c" ] && [ -s "$scratch/hello.cpp" ] || fail "no quick start found in README.md"
(
  cd "$scratch"
  env -u PKG_CONFIG_PATH cc hello.c $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs halvex) -o hello-pc
  env -u PKG_CONFIG_PATH c++ -std=c++17 hello.cpp $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs halvex) -o hello++-pc
  cat >CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(quickstart LANGUAGES C CXX)
find_package(halvex 1 REQUIRED)
add_executable(hello hello.c)
add_executable(hello++ hello.cpp)
target_compile_features(hello++ PRIVATE cxx_std_17)
target_link_libraries(hello PRIVATE halvex::halvex)
target_link_libraries(hello++ PRIVATE halvex::halvex)
CMAKE
  env -u CMAKE_PREFIX_PATH cmake -S . -B cm -G Ninja >/dev/null
  cmake --build cm >/dev/null
)
sim=$(dirname "$(dpkg -L libhalvex-sim1 | grep '/libhalvex\.so\.1$')")
for program in hello-pc cm/hello; do
  out=$(LD_LIBRARY_PATH="$sim" "$scratch/$program")
  echo "$program: $out"
  [[ "$out" =~ ^firmware\ [0-9A-F]{8},\ port\ A\ [0-9A-F]{2}$ ]] || fail "$program printed '$out'"
done
for program in hello++-pc cm/hello++; do
  out=$(LD_LIBRARY_PATH="$sim" "$scratch/$program")
  echo "$program: ${out//$'\n'/ | }"
  grep -q '^firmware ' <<<"$out" && grep -q 'board 5' <<<"$out" || fail "$program printed '$out'"
done
# Without the simulator the installed library is the real one: no board here.
out=$("$scratch/hello-pc" && echo found || echo "no board")
[ "$out" = "no board" ] || fail "the installed library found a board: $out"

echo "--- halvexctl scan on the installed simulator"
out=$(LD_LIBRARY_PATH="$sim" halvexctl scan)
echo "$out"
grep -qw 0 <<<"$out" && grep -qw 1 <<<"$out" || fail "halvexctl scan did not list the simulated boards 0 and 1"

echo "--- the tty build by the loader path"
tty=$(dirname "$(dpkg -L libhalvex-tty1 | grep '/libhalvex\.so\.1$')")
# Which library a program loads, and its driver, as halvexctl --version
# reads them from the library it runs on.
for case in "$sim sim" "$tty tty" "/usr/lib ftdi|tty|d2xx|sim"; do
  read -r dir driver <<<"$case"
  if [ "$dir" = /usr/lib ]; then out=$(halvexctl --version); else out=$(LD_LIBRARY_PATH="$dir" halvexctl --version); fi
  echo "${dir}: ${out//$'\n'/ | }"
  [[ "$out" =~ libhalvex\ [0-9.]+,\ driver\ ([a-z0-9]+),\ (.*)$ ]] || fail "halvexctl --version printed '$out'"
  loaded=${BASH_REMATCH[2]}
  [[ "${BASH_REMATCH[1]}" =~ ^($driver)$ ]] && [ "$(realpath "$loaded")" = "$(realpath "$dir/libhalvex.so.1")" ] ||
    fail "halvexctl did not run on $dir/libhalvex.so.1 with driver $driver"
done
out=$(LD_LIBRARY_PATH="$tty" ldd "$scratch/hello-pc" | grep libhalvex)
grep -q "=> $tty/libhalvex\.so\.1 " <<<"$out" || fail "the quick start does not load $tty/libhalvex.so.1: $out"
out=$(LD_LIBRARY_PATH="$tty" "$scratch/hello-pc" && echo found || echo "no board")
[ "$out" = "no board" ] || fail "the quick start on the tty build printed: $out"
# doctor under the tty build looks at the ttys, and finds libhalvex1's
# udev rule, which sets their latency timer.
out=$(LD_LIBRARY_PATH="$tty" halvexctl --json doctor || true)
echo "halvexctl doctor: $out"
doctor_says() { /usr/bin/python3 -c "import json, sys; d = json.loads(sys.argv[1]); sys.exit(0 if $1 else 1)" "$out"; }
doctor_says 'd["driver"] == "tty"' || fail "halvexctl doctor on the tty build is not about the ttys"
doctor_says '"/usr/lib/udev/rules.d/60-halvex.rules" in d["udev_rules"]' ||
  fail "halvexctl doctor on the tty build does not find the installed udev rule"

echo "--- the API reference"
html=$(dirname "$(dpkg -L libhalvex-doc | grep '/html/index\.html$')")
echo "$html: $(ls "$html" | wc -l) files"
grep -q 'DioOpen' "$html/halvex_8h.html" || fail "the reference of halvex.h does not document DioOpen"
# Every file a page links or loads (stylesheets, scripts, images, other
# pages, the menu's entries) is in the package.
missing=$(
  cd "$html"
  grep -oh '\(href="\|src="\|url:"\)[^"]*"' ./*.html ./*.js | sed 's/^[^"]*"//; s/"$//; s/#.*//' |
    { grep -v -e '^$' -e '[:+]' || true; } |
    sort -u | while read -r file; do [ -e "$file" ] || echo "$file"; done
)
[ -z "$missing" ] || fail "the reference's pages link files it does not have: $missing"

echo "--- apt-get purge"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is still $status"
done
left=0
while read -r path; do
  # Folders the system had before (/usr, /usr/lib, ...) stay.
  if [ -e "$path" ] && ! [ -d "$path" ]; then
    echo "deb: $path is left after the purge" >&2
    left=$((left + 1))
  fi
done <"$owned"
for dir in /usr/lib/halvex /usr/lib/cmake/halvex /usr/share/doc/libhalvex1 /usr/share/doc/halvexctl /usr/share/doc/libhalvex-doc; do
  [ ! -e "$dir" ] || { echo "deb: $dir is left after the purge" >&2; left=$((left + 1)); }
done
[ "$left" -eq 0 ] || fail "$left paths left after the purge"
! ldconfig -p | grep -q 'libhalvex\.so' || fail "ld.so's cache still names libhalvex"
echo "deb: ${#packages[@]} packages made, lintian-clean, installed, used and purged"

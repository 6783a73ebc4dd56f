#!/usr/bin/env bash
# Installs what halvex needs on a Debian machine, only what is missing.
#   tools/setup-debian.sh          everything the tests need
#   tools/setup-debian.sh --demo   only what the demo needs
set -euo pipefail

demo=(cmake ninja-build g++ pkg-config libftdi1-dev libusb-1.0-0-dev)
full=("${demo[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev clang clang-format
      libclang-rt-14-dev valgrind strace umockdev libumockdev-dev libcli11-dev nlohmann-json3-dev python3 python3-pytest
      python3-pip python3-venv python3-setuptools python3-wheel mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-i686
      wine wine64 wine32:i386
      qemu-system-x86 busybox-static usbip kmod cpio iproute2 udev
      help2man man-db bsdextrautils doxygen lintian dpkg-dev file sigrok-cli gtkwave
      libcpp-httplib-dev chromium nodejs)
# npm comes with some builds of nodejs; Debian's own nodejs needs its npm.
command -v npm >/dev/null 2>&1 || full+=(npm)

want=("${full[@]}")
[ "${1:-}" = "--demo" ] && want=("${demo[@]}")

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
for pkg in "${missing[@]}"; do
  if [[ "$pkg" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
done
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

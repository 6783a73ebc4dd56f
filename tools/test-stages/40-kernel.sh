#!/usr/bin/env bash
# The default Linux build (the libftdi1 driver) through a real Linux kernel:
# Debian's kernel booted in QEMU (tests/kernel/boot.sh) runs every check
# group in tests/kernel/checks against virtual boards on its USB bus, and
# reports each check by name. The kernel is fetched once into a cache;
# figures go to build/kernel/stage/figures.txt. Fails, saying why, where
# QEMU cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev
results=build/kernel/stage
rm -rf "$results"
mkdir -p "$results"
kernel=$(bash tests/kernel/boot.sh --fetch)
echo "kernel: $(cat "$kernel/release") from ${kernel##*/}"
HALVEX_KERNEL_DIR=$kernel bash tests/kernel/boot.sh --timeout "${HALVEX_KERNEL_TIMEOUT:-600}" --results "$results" \
  tests/kernel/guest.sh

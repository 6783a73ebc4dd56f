#!/usr/bin/env bash
# Boots Debian's kernel in QEMU and runs one script inside it, as root, on a
# copy-on-write view of this machine's file system; exits with the script's
# status.
#
#   tests/kernel/boot.sh [--timeout SECONDS] [--results DIR] [--share DIR] SCRIPT [ARG...]
#   tests/kernel/boot.sh --fetch      fetch only; prints the kernel's directory
#
# The kernel is Debian's linux-image-amd64 as it resolves today, downloaded
# once into the cache (HALVEX_KERNEL_CACHE, default ~/.cache/halvex/kernel)
# and unpacked there without being installed (resolving takes apt a few
# seconds: HALVEX_KERNEL_DIR=<what --fetch printed> skips it). The guest mounts this
# machine's root over 9p read-only under a tmpfs overlay, so it sees the
# same programs and the same build tree and can change anything without
# touching the host; DIR (default: a new directory under build/kernel/) is
# shared read-write and is /run/halvex/results inside; --share DIR, shared
# read-write too, is /run/halvex/share (for guests that share a queue of
# work). SCRIPT runs from the
# directory boot.sh was started in, with the caller's HALVEX_* variables
# (less HALVEX_KERNEL_*) and HALVEX_RESULTS set. Its output
# comes here as it runs; the kernel's log goes to DIR/console.log.
#
# Exit status: the script's, 124 when the boot timed out (default 300 s),
# 125 when the kernel could not be fetched or QEMU could not run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "boot.sh: $*" >&2; exit 125; }
timeout=300
results=""
share=""
fetch_only=""
while [ $# -gt 0 ]; do
  case $1 in
    --fetch) fetch_only=1; shift ;;
    --timeout) timeout=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --share) share=$(cd "$2" && pwd) || fail "no directory $2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "boot.sh: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || [ -n "$fetch_only" ] || { sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2; exit 125; }

for tool in qemu-system-x86_64 busybox apt-get dpkg-deb depmod cpio python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup-debian.sh installs it)"
done
[ -e /usr/share/qemu/bios-256k.bin ] || [ -e /usr/share/seabios/bios-256k.bin ] ||
  fail "QEMU's firmware is missing (package seabios)"

# --- the kernel: resolved from linux-image-amd64, cached by package and version
cache=${HALVEX_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvex/kernel}
mkdir -p "$cache"
resolve() {  # prints "package version" of the kernel linux-image-amd64 depends on
  apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
    sed -n 's/^Depends: .*\(linux-image-[0-9][^ ,]*-amd64\) (= \([^)]*\)).*/\1 \2/p' | head -n1
}
package=""
if [ -n "${HALVEX_KERNEL_DIR:-}" ]; then
  kdir=$HALVEX_KERNEL_DIR
  [ -e "$kdir/vmlinux" ] || fail "HALVEX_KERNEL_DIR=$kdir holds no kernel"
else
  read -r package version <<<"$(resolve)" || true
fi
if [ -n "${HALVEX_KERNEL_DIR:-}" ]; then
  :
elif [ -z "$package" ]; then
  # No package lists: use the newest kernel already in the cache, if any.
  newest=$(ls -1d "$cache"/linux-image-*/vmlinux 2>/dev/null | sort -V | tail -n1 || true)
  [ -n "$newest" ] || fail "cannot resolve linux-image-amd64 (run apt-get update) and no kernel is cached in $cache"
  kdir=$(dirname "$newest")
  echo "boot.sh: linux-image-amd64 does not resolve; using the cached ${kdir##*/}" >&2
else
  kdir="$cache/${package}_${version}"
fi
if [ ! -e "$kdir/vmlinux" ]; then
  echo "boot.sh: fetching $package $version into $cache" >&2
  scratch=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  # apt-get download writes into the current directory; as root it warns
  # that _apt cannot write there, which is harmless.
  (cd "$scratch" && apt-get download -q "$package=$version" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) ||
    (cd "$scratch" && apt-get download -q "$package=$version") ||
    fail "apt-get download $package=$version failed"
  dpkg-deb -x "$scratch"/*.deb "$scratch/tree"
  kver=$(ls "$scratch/tree/lib/modules")
  depmod -b "$scratch/tree" "$kver"
  # The uncompressed kernel boots several seconds faster under TCG than the
  # self-decompressing one; QEMU starts it through its PVH entry point.
  python3 - "$scratch/tree/boot/vmlinuz-$kver" "$scratch/vmlinux" <<'PY' ||
import lzma, struct, sys
image = open(sys.argv[1], "rb").read()
setup_sects = image[0x1F1] or 4
offset, length = struct.unpack_from("<II", image, 0x248)
start = (setup_sects + 1) * 512 + offset
payload = image[start:start + length]
if not payload.startswith(b"\xfd7zXZ\x00"):
    sys.exit("not xz")
kernel = lzma.LZMADecompressor().decompress(payload)
if not kernel.startswith(b"\x7fELF"):
    sys.exit("not ELF")
open(sys.argv[2], "wb").write(kernel)
PY
    cp "$scratch/tree/boot/vmlinuz-$kver" "$scratch/vmlinux"
  mkdir -p "$scratch/out"
  mv "$scratch/tree/lib/modules/$kver" "$scratch/out/modules"
  mv "$scratch/tree/boot/config-$kver" "$scratch/out/config"
  mv "$scratch/vmlinux" "$scratch/out/vmlinux"
  echo "$kver" >"$scratch/out/release"
  # Another boot may have fetched the same kernel meanwhile: keep the first.
  [ -e "$kdir/vmlinux" ] || rm -rf "$kdir"
  mv -T "$scratch/out" "$kdir" 2>/dev/null || true
  rm -rf "$scratch"
  trap - EXIT
fi
kver=$(cat "$kdir/release")
modules="$kdir/modules"

# --- the initramfs: busybox and what it takes to mount the root over 9p;
# rebuilt when init or busybox changes.
stamp=$(cat "$here/init" "$here/boot.sh" /bin/busybox | sha256sum | cut -c1-16)
initrd="$kdir/initramfs-$stamp.cpio.gz"
if [ ! -e "$initrd" ]; then
  root=$(mktemp -d)
  mkdir -p "$root"/{bin,dev,proc,sys,lower,upper,newroot,modules}
  cp /bin/busybox "$root/bin/busybox"
  cp "$here/init" "$root/init"
  chmod 755 "$root/init"
  : >"$root/modules/order"
  for module in virtio_pci 9pnet_virtio 9p overlay; do
    # modules.dep lists paths relative to the release directory.
    chain=$(python3 - "$modules" "$module" <<'PY'
import os, sys
base, wanted = sys.argv[1], sys.argv[2].replace("-", "_")
deps = {}
for line in open(os.path.join(base, "modules.dep")):
    path, _, rest = line.partition(":")
    name = os.path.basename(path)[:-3].replace("-", "_")
    deps[name] = (path, rest.split())
order = []
def visit(name):
    path, needs = deps[name]
    for need in needs:
        visit(os.path.basename(need)[:-3].replace("-", "_"))
    if path not in order:
        order.append(path)
visit(wanted)
print("\n".join(order))
PY
    )
    for path in $chain; do
      grep -qx "${path##*/}" "$root/modules/order" && continue
      cp "$modules/$path" "$root/modules/"
      echo "${path##*/}" >>"$root/modules/order"
    done
  done
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$initrd.tmp"
  mv "$initrd.tmp" "$initrd"
  rm -rf "$root"
fi

if [ -n "$fetch_only" ]; then
  echo "$kdir"
  exit 0
fi

# --- the run
script=$1
shift
[ -f "$script" ] || fail "no script $script"
if [ -z "$results" ]; then
  mkdir -p build/kernel 2>/dev/null && results=$(mktemp -d "$PWD/build/kernel/run.XXXXXX") ||
    results=$(mktemp -d)
fi
mkdir -p "$results"
results=$(cd "$results" && pwd)
rm -f "$results/status" "$results/console.log" "$results/output.log"
echo "$modules" >"$results/modules-dir"
{
  # The caller's HALVEX_* settings (a group's time limit, another build),
  # but not the ones that only steer this script.
  for name in ${!HALVEX_@}; do
    case $name in HALVEX_KERNEL_*) continue ;; esac
    printf 'export %s=%q\n' "$name" "${!name}"
  done
  echo "export HALVEX_RESULTS=/run/halvex/results"
  [ -z "$share" ] || echo "export HALVEX_SHARE=/run/halvex/share"
  echo "cd $(printf %q "$PWD")"
  printf 'exec bash'
  printf ' %q' "$(realpath "$script")" "$@"
  echo
} >"$results/job"

accel=tcg,thread=multi
cpu=${HALVEX_KERNEL_CPU:-max}
# /dev/kvm alone is not enough: on a paravirtualised nested KVM the kernel
# hangs silently. Use it only with hardware virtualisation behind it.
if [ -w /dev/kvm ] && [ -d /sys/module/kvm_intel -o -d /sys/module/kvm_amd ]; then
  accel=kvm
  cpu=host
fi
cpus=${HALVEX_KERNEL_CPUS:-2}

: >"$results/output.log"
tail -n +1 -F "$results/output.log" 2>/dev/null &
tailer=$!
set +e
timeout -k 5 "$timeout" qemu-system-x86_64 \
  -nodefaults -no-user-config -display none -machine pc -accel "$accel" -cpu "$cpu" -smp "$cpus" -m 1024 \
  -kernel "$kdir/vmlinux" -initrd "$initrd" \
  -append "console=ttyS0 rdinit=/init panic=-1 loglevel=4 mitigations=off tsc=reliable no_timer_check cryptomgr.notests ${HALVEX_KERNEL_APPEND:-}" \
  -serial "file:$results/console.log" -serial "file:$results/output.log" \
  -virtfs local,path=/,mount_tag=root,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$results",mount_tag=results,security_model=none \
  ${share:+-virtfs local,path="$share",mount_tag=share,security_model=none} \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -no-reboot </dev/null >"$results/qemu.log" 2>&1
code=$?
set -e
sleep 0.3
kill "$tailer" 2>/dev/null
wait "$tailer" 2>/dev/null || true
# isa-debug-exit: QEMU exits with (status << 1) | 1.
if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
  echo "boot.sh: the guest did not finish within $timeout s; kernel log: $results/console.log" >&2
  tail -n 20 "$results/console.log" >&2
  exit 124
fi
if [ $((code & 1)) -eq 1 ] && [ -s "$results/status" ]; then
  exit $((code >> 1))
fi
echo "boot.sh: QEMU exited with status $code before the script reported one" >&2
cat "$results/qemu.log" >&2
tail -n 30 "$results/console.log" >&2
exit 125

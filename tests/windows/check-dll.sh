#!/usr/bin/env bash
# Reads halvex.dll's export and import tables back with objdump and compares
# them with what callers and the loader rely on:
#   64-bit: the 59 entry points of halvex.h under their plain names, ordinals
#           1 to 59 in alphabetical order of the names;
#   32-bit: the 58 names below at ordinals 1 to 58 in this order, and
#           DioOption only as _DioOption@20, at 59;
#   both:   nothing else exported; imports only from the system DLLs and the
#           13 driver operations from ftd2xx.dll, so that no mingw runtime
#           DLL has to lie beside it.
# Usage: check-dll.sh <objdump> <halvex.dll> <x64|x86> <halvex.h>
set -euo pipefail
objdump=$1 dll=$2 arch=$3 header=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

order32=(DioOpen DioClose DioCloseAll DioGetID DioGetVersion DioReset DioLevelMode DioSetDir DioRead DioReadL
  DioWrite DioWriteL DioSetLevel DioReadLevel DioClrLevel DioSetDirA DioReadA DioReadAL DioWriteA DioWriteAL
  DioSetLevelA DioReadLevelA DioClrLevelA DioSetDirB DioReadB DioReadBL DioWriteB DioWriteBL DioSetLevelB
  DioReadLevelB DioClrLevelB DioSetDirE DioReadE DioReadEL DioWriteE DioWriteEL DioSetLevelE DioReadLevelE
  DioClrLevelE DioPGMemory DioPGOutParam DioPGInParam DioPGSetData DioPGGetData DioPGOut DioPGIn DioPGStop
  DioPGStatus DioPGRamToRom DioPGRomToRam DioPGClrStatus DioPGSetStart DioGetSRAM DioGetRegis DioSetStatus
  DioGetIO DioGenCmd1 DioRunBTLD)

# The entry points the public header declares.
declared=$(grep -oE 'HALVEX_CALL Dio[A-Za-z0-9]+\(' "$header" | sed 's/HALVEX_CALL //; s/($//' | LC_ALL=C sort)
[ "$(wc -l <<<"$declared")" -eq 59 ] || fail "halvex.h declares $(wc -l <<<"$declared") entry points, not 59"

expected=$(mktemp)
actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT
if [ "$arch" = x64 ]; then
  awk '{ print NR, $0 }' <<<"$declared" >"$expected"
else
  [ "$(printf '%s\n' "${order32[@]}" DioOption | LC_ALL=C sort)" = "$declared" ] ||
    fail "the 32-bit order does not name the header's entry points once each"
  { printf '%s\n' "${order32[@]}"; echo _DioOption@20; } | awk '{ print NR, $0 }' >"$expected"
fi

dump=$("$objdump" -p "$dll")
# "[  n] Name" in the name table, n counted from the ordinal base (newer
# binutils also print "+base[ o]", the ordinal itself).
base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$dump")
[ -n "$base" ] || fail "no export table"
awk -v base="${base:-1}" '
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && NF == 0 { exit }
  names {
    line = $0
    if (match(line, /\+base\[ *[0-9]+\]/)) {
      ordinal = substr(line, RSTART + 6, RLENGTH - 7) + 0
    } else {
      match(line, /\[ *[0-9]+\]/)
      ordinal = substr(line, RSTART + 1, RLENGTH - 2) + base
    }
    print ordinal, $NF
  }' <<<"$dump" | sort -n >"$actual"
if ! diff -u "$expected" "$actual" >/dev/null; then
  fail "export table (ordinal name) differs from the expected list:"
  diff -u --label expected --label "$dll" "$expected" "$actual" || true
fi
slots=$(awk '/Export Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }' <<<"$dump")
[ $((16#${slots:-0})) -eq 59 ] || fail "the export address table has ${slots:-no} entries, not 59 (unnamed exports?)"

# Imports: DLL names, then the names taken from ftd2xx.dll.
dlls=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$dump" | sort)
for name in $dlls; do
  case $name in
    kernel32.dll | msvcrt.dll | ftd2xx.dll | api-ms-win-*) ;;
    *) fail "imports from $name: it would have to be shipped beside halvex.dll" ;;
  esac
done
driver=$(awk '/DLL Name: ftd2xx.dll/ { on = 1; getline; next } on && NF == 0 { exit } on { print $NF }' <<<"$dump" | sort)
want=$(printf '%s\n' FT_ListDevices FT_Open FT_SetTimeouts FT_GetDeviceInfo FT_SetLatencyTimer FT_SetFlowControl \
  FT_SetBaudRate FT_SetDataCharacteristics FT_SetDtr FT_Write FT_Read FT_GetModemStatus FT_Close | sort)
[ "$driver" = "$want" ] || fail "imports from ftd2xx.dll: $(tr '\n' ' ' <<<"$driver")"

if [ "$failures" -eq 0 ]; then
  echo "halvex.dll ($arch): 59 exports and the imports as expected"
fi
exit $((failures > 0))

#!/usr/bin/env bash
# Which system calls a program makes, and which of them the library makes
# itself rather than its driver or the program:
#
#   bench/syscalls.sh [--opens] <program> [arguments...]
#
# --opens: the program opens a board, so the library's getpid from DioOpen
# must be seen; without it the stacks were not read and the check proves
# nothing.
#
# Prints strace's summary, then every system call whose stack holds a frame
# of libhalvex but no driver operation (FT_*): those the library makes of its
# own. The library needs the process ID of the caller when it opens a board
# and when it is unloaded, so getpid is expected there; any other system
# call of its own fails the check.
set -euo pipefail
opens=0
if [ "${1:-}" = "--opens" ]; then
  opens=1
  shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--opens] <program> [arguments...]" >&2; exit 2; }
command -v strace >/dev/null || { echo "syscalls.sh: strace is not installed" >&2; exit 1; }
# Some containers forbid ptrace: say so loudly instead of failing the run.
if ! strace -f -k -o /dev/null true 2>/dev/null; then
  echo "syscalls.sh: strace cannot trace with stacks here (ptrace not permitted?); system-call check NOT run" >&2
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

strace -f -c -o "$out/summary" "$@" >"$out/stdout" 2>&1 || { cat "$out/stdout" >&2; exit 1; }
echo "strace -c of $*:"
cat "$out/summary"
strace -f -k -o "$out/trace" "$@" >/dev/null 2>&1

awk -v allowed=getpid -v opens="$opens" '
  function settle() {
    if (name == "" || frames == 0) { name = ""; return }
    if (driver) by = "driver"; else if (library != "") by = "library"; else by = "other";
    count[name, by]++; names[name] = 1
    if (by == "library") { own[name " from " library]++; if (name != allowed) bad++ }
    name = ""; frames = 0; driver = 0; library = ""
  }
  /^ > / {
    frames++
    if ($0 ~ /\(FT_[A-Za-z]+\+/) driver = 1
    if (library == "" && $0 ~ /libhalvex\.so/) {
      symbol = $0; sub(/^[^(]*\(/, "", symbol); sub(/\+0x[0-9a-f]*\).*/, "", symbol); library = symbol
    }
    next
  }
  {
    settle()
    if (match($0, /^[0-9]+ +[a-z0-9_]+\(/)) { line = substr($0, RSTART, RLENGTH); sub(/^[0-9]+ +/, "", line); sub(/\($/, "", line); name = line }
    else if (match($0, /<\.\.\. [a-z0-9_]+ resumed>/)) { line = substr($0, RSTART + 5, RLENGTH - 5); sub(/ resumed>$/, "", line); name = line }
  }
  END {
    settle()
    printf "\n%-20s %9s %9s %9s\n", "system call", "driver", "library", "other"
    for (n in names) printf "%-20s %9d %9d %9d\n", n, count[n, "driver"], count[n, "library"], count[n, "other"] | "sort"
    close("sort")
    print "\nmade by the library itself:"
    none = 1
    for (k in own) { printf "  %s: %d\n", k, own[k]; none = 0 }
    if (none) print "  none"
    if (bad > 0) { printf "syscalls.sh: the library made %d system calls of its own besides %s\n", bad, allowed; exit 1 }
    if (opens && !((allowed " from DioOpen") in own)) { print "syscalls.sh: no getpid from DioOpen seen: the stacks were not read"; exit 1 }
  }' "$out/trace"

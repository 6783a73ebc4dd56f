#!/usr/bin/env bash
# halvexctl.1 as man shows it: formats without a warning, and has a section
# for every command that halvexctl's help lists, down to each family's
# commands, with that command's options.
# Usage: check-man.sh <halvexctl> <halvexctl.1>
set -euo pipefail
ctl=$1 page=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man warns: $warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)

subcommands() {
  awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }'
}
commands=0
check() {
  local help sub option
  help=$("$ctl" "$@" --help 2>&1)
  if [ $# -gt 0 ]; then
    commands=$((commands + 1))
    grep -q "^   halvexctl $*\$" <<<"$text" || fail "no section for 'halvexctl $*'"
    for option in $(grep -oE '^  +(-[a-zA-Z],)?--[a-z][a-z-]*' <<<"$help" | sed 's/.*--/--/'); do
      grep -q -- "$option" <<<"$text" || fail "'halvexctl $*' option $option is not on the page"
    done
  fi
  for sub in $(subcommands <<<"$help"); do
    check "$@" "$sub"
  done
}
check
grep -q '^EXIT STATUS' <<<"$text" || fail "no EXIT STATUS section"
[ "$commands" -gt 0 ] || fail "halvexctl --help lists no command"
[ "$failures" -eq 0 ] && echo "halvexctl.1: $commands commands, each with its options"
exit $((failures > 0))

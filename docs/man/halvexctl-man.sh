#!/usr/bin/env bash
# Writes halvexctl.1 from halvexctl's own help, so that the page cannot drift
# from the program: NAME, SYNOPSIS, DESCRIPTION and OPTIONS come from
# `halvexctl --help` (through help2man), COMMANDS from each sub-command's
# --help, down to the commands of every command family, and EXIT STATUS from
# the help's own list.
# Usage: halvexctl-man.sh <halvexctl> <version> <halvexctl.1>
set -euo pipefail
ctl=$1 version=$2 out=$3
include=$(mktemp)
trap 'rm -f "$include"' EXIT

# The sub-commands a help text lists under "Subcommands:".
subcommands() {
  awk '/^Subcommands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }'
}
# Text as roff lines: backslashes doubled, no line starting with a control character.
roff() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}
# One command's help, its sub-commands after it.
describe() {
  local help
  help=$("$ctl" "$@" --help 2>&1)
  printf '.SS "halvexctl %s"\n.nf\n' "$*"
  # The epilogue every help repeats (number forms, exit statuses) is said once, below.
  sed -e '/^Numbers are decimal/,$d' <<<"$help" | roff
  printf '.fi\n'
  local sub
  for sub in $(subcommands <<<"$help"); do
    describe "$@" "$sub"
  done
}

top=$("$ctl" --help 2>&1)
{
  echo "[COMMANDS]"
  echo "Each command has its own --help, shown here."
  for command in $(subcommands <<<"$top"); do
    describe "$command"
  done
  echo "[EXIT STATUS]"
  sed -n '/^Exit status:/,$p' <<<"$top" | sed -e 's/^Exit status: *//' | roff
  echo "[SEE ALSO]"
  echo ".BR halvex (3)"
} >"$include"

help2man --no-info --no-discard-stderr --version-string="$version" \
  --name="look at and drive halvex digital-I/O boards" --section=1 --include="$include" \
  --output="$out" "$ctl"

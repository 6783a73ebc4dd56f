#!/usr/bin/env bash
# The folder a Windows user gets: halvex.dll with halvex.h, halvex.hpp,
# halvex.lib and halvex.def beside it, each the very file the build made or
# the source holds, the licence, a README.txt naming this version, and (when
# the simulator is built) simulator/ftd2xx.dll; and the zip holding exactly
# that folder under halvex-VERSION-winNN/.
# Usage: check-package.sh <package dir> <zip> <halvex.dll> <halvex.lib> <.def> <include dir> <LICENSE>
#                         [<simulator ftd2xx.dll>]
set -euo pipefail
package=$1 zip=$2
shift 2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check() {
  if [ ! -f "$package/$1" ]; then
    fail "$1 missing from $package"
  elif ! cmp -s "$package/$1" "$2"; then
    fail "$package/$1 differs from $2"
  fi
}
check halvex.dll "$1"
check halvex.lib "$2"
check halvex.def "$3"
check halvex.h "$4/halvex.h"
check halvex.hpp "$4/halvex.hpp"
check LICENSE.txt "$5"
[ $# -lt 6 ] || check simulator/ftd2xx.dll "$6"

name=$(basename "$zip" .zip)
version=${name#halvex-}
version=${version%-win*}
grep -q "^halvex $version for Windows" "$package/README.txt" || fail "README.txt does not name version $version"
grep -q $'\r$' "$package/README.txt" || fail "README.txt does not have Windows line ends"

if [ ! -f "$zip" ]; then
  fail "$zip was not made"
else
  listed=$(cd "$package" && find . -type f | sed "s|^\\./|$name/|" | LC_ALL=C sort)
  zipped=$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)
  [ "$listed" = "$zipped" ] || fail "$zip holds"$'\n'"$zipped"$'\n'"instead of"$'\n'"$listed"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  (cd "$scratch" && cmake -E tar xf "$zip")
  cmp -s "$scratch/$name/halvex.dll" "$package/halvex.dll" || fail "the zip's halvex.dll differs from the package's"
fi
[ "$failures" -eq 0 ] && echo "package: $(cd "$package" && find . -type f | sort | tr '\n' ' ')and $(basename "$zip")"
exit $((failures > 0))

#!/usr/bin/env bash
# The folder a Windows user gets: halvex.dll with halvex.h, halvex.lib and
# halvex.def beside it, each the very file the build made or the source
# holds, and (when the simulator is built) simulator/ftd2xx.dll.
# Usage: check-package.sh <package dir> <halvex.dll> <halvex.lib> <.def> <halvex.h> [<simulator ftd2xx.dll>]
set -euo pipefail
package=$1
shift
failures=0
check() {
  if [ ! -f "$package/$1" ]; then
    echo "FAIL: $1 missing from $package"
    failures=$((failures + 1))
  elif ! cmp -s "$package/$1" "$2"; then
    echo "FAIL: $package/$1 differs from $2"
    failures=$((failures + 1))
  fi
}
check halvex.dll "$1"
check halvex.lib "$2"
check halvex.def "$3"
check halvex.h "$4"
[ $# -lt 5 ] || check simulator/ftd2xx.dll "$5"
[ "$failures" -eq 0 ] && echo "package: $(cd "$package" && find . -type f | sort | tr '\n' ' ')"
exit $((failures > 0))

#!/usr/bin/env bash
# cmake --install, then a C and a C++ program built against the installed
# tree with find_package(halvex) and with pkg-config; then the Debian
# packages: lintian, apt-get install, the quick starts, apt-get purge.
set -euo pipefail
bash "$(dirname "$0")/../../tests/package/run.sh"
bash "$(dirname "$0")/../../tests/package/deb.sh"

#!/usr/bin/env bash
# Valgrind memcheck over the developer build: the demo on the simulated bus
# and every unit and simulator program, each run once with all its cases and
# its test's environment (the memcheck tests, registered in CMake by
# halvex_memcheck). Any memory error and any definite or indirect leak fails
# the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset memcheck

#!/usr/bin/env bash
# One style, then the developer build and every CTest test.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/check-format.sh
cmake --workflow --preset dev

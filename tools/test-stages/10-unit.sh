#!/usr/bin/env bash
# The developer build and every CTest test.
set -euo pipefail
cmake --workflow --preset dev

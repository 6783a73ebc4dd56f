#!/usr/bin/env bash
# The benchmark suite builds; the allocation check (the library allocates
# nothing) and the callgrind instruction counts run, with a short smoke run
# of the timed suite. The full timed run is bash bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash bench/run.sh --quick

#!/usr/bin/env bash
# The Python package on the simulated boards: its tests from the source tree,
# then `pip install ./python` offline into a fresh virtual environment and
# the same tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/python
python=/usr/bin/python3  # Debian's interpreter, which has pytest

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVEX_DRIVER=none \
  -DHALVEX_BUILD_TESTS=OFF -DHALVEX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target halvex_sim
export HALVEX_LIBRARY="$PWD/$build/sim/libhalvex.so.1"
unset HALVEX_SIM

echo "--- from the source tree"
PYTHONPATH="$PWD/python" "$python" -m pytest -q -p no:cacheprovider python/tests

echo "--- pip install ./python, offline"
rm -rf "$build/venv"
"$python" -m venv --system-site-packages "$build/venv"
"$build/venv/bin/python" -m pip install -q --no-index --disable-pip-version-check ./python
(cd "$build" && venv/bin/python -c 'import halvex, sys; sys.exit("not installed" if "venv" not in halvex.__file__ else 0)')
"$build/venv/bin/python" -m pytest -q -p no:cacheprovider python/tests

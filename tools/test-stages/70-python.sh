#!/usr/bin/env bash
# The Python package installed as users install it: `pip install ./python`
# offline (setuptools and wheel from Debian, no build isolation) into a fresh
# virtual environment, then the package's tests against the installed copy
# on the simulated boards. The same tests from the source tree run in CTest
# (the unit stage).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/python  # the python preset's
python=/usr/bin/python3  # Debian's interpreter, which has pytest, setuptools and wheel

cmake --preset python >/dev/null
cmake --build --preset python
export HALVEX_LIBRARY="$PWD/$build/sim/libhalvex.so.1"
unset HALVEX_SIM

rm -rf "$build/venv"
"$python" -m venv --system-site-packages "$build/venv"
"$build/venv/bin/python" -m pip install -q --no-index --no-build-isolation --disable-pip-version-check ./python
(cd "$build" && venv/bin/python -c 'import halvex, sys; sys.exit("not installed" if "venv" not in halvex.__file__ else 0)')
"$build/venv/bin/python" -m pytest -q -p no:cacheprovider python/tests

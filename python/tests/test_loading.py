"""Finding the native library, and a wheel that carries it."""

import os
import shutil
import subprocess
import sys

import halvex

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run(code, env, cwd):
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("HALVEX_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env


def test_a_missing_library_names_every_place_looked_at(tmp_path):
    package = tmp_path / "halvex"
    shutil.copytree(os.path.dirname(halvex.__file__), package, ignore=shutil.ignore_patterns("*.so*", "*.dll"))
    result = run("import halvex; halvex.Board(0)", clean_env(), tmp_path)
    assert result.returncode != 0
    assert "LibraryNotFoundError: the halvex native library was not found; looked for:" in result.stderr
    assert str(package / "libhalvex.so.1") + " (no such file)" in result.stderr
    assert "libhalvex.so.1 (" in result.stderr  # the system's search path
    assert "HALVEX_LIBRARY" in result.stderr


def test_a_set_halvex_library_is_the_only_place_looked_at(tmp_path):
    env = clean_env(HALVEX_LIBRARY=str(tmp_path / "nope.so"), PYTHONPATH=os.path.dirname(os.path.dirname(halvex.__file__)))
    result = run("import halvex; halvex.library_path()", env, tmp_path)
    assert "nope.so (no such file)" in result.stderr
    assert "nothing else was tried" in result.stderr

"""Finding the native library, and a wheel that carries it."""

import os
import shutil
import subprocess
import sys
import zipfile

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


def test_a_wheel_carries_the_library_and_the_package_finds_it_beside_itself(tmp_path):
    library = halvex.library_path()
    sys.path.insert(0, os.path.join(PYTHON_DIR, "_build"))
    try:
        import halvex_build
    finally:
        sys.path.pop(0)
    os.environ["HALVEX_BUNDLE"] = library
    try:
        name = halvex_build.build_wheel(str(tmp_path))
    finally:
        del os.environ["HALVEX_BUNDLE"]
    assert not name.endswith("-none-any.whl")  # a wheel with a native library is not pure
    with zipfile.ZipFile(tmp_path / name) as wheel:
        names = wheel.namelist()
        assert "halvex/py.typed" in names and "halvex/libhalvex.so.1" in names
        wheel.extractall(tmp_path / "site")
    result = run("import halvex; print(halvex.library_path()); b = halvex.Board(0); print(b)", clean_env(),
                 tmp_path / "site")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(tmp_path / "site" / "halvex" / "libhalvex.so.1"), "<halvex.Board 0 open>"]

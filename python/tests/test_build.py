"""The package built as users build it: pip over setuptools, offline, with
and without the native library bundled (HALVEX_BUNDLE)."""

import os
import subprocess
import sys
import zipfile

import halvex

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT_VERSION_FILE = os.path.join(PYTHON_DIR, "..", "VERSION")


def project_version():
    with open(PROJECT_VERSION_FILE, encoding="ascii") as f:
        return f.read().strip()


def build_wheel(out, cwd, bundle=None):
    """pip wheel of the source tree from `cwd` (its $PWD too, as a shell sets it)."""
    env = {k: v for k, v in os.environ.items() if k not in ("HALVEX_BUNDLE", "PYTHONPATH")}
    env["PWD"] = str(cwd)
    if bundle is not None:
        env["HALVEX_BUNDLE"] = bundle
    command = [sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-index", "--no-build-isolation",
               "--disable-pip-version-check", "-w", str(out), PYTHON_DIR]
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def run(code, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("HALVEX_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd, capture_output=True, text=True)


def test_the_version_is_the_project_one():
    assert halvex.__version__ == project_version()


def test_a_plain_wheel_is_pure_and_carries_no_library(tmp_path):
    result = build_wheel(tmp_path / "out", tmp_path)
    assert result.returncode == 0, result.stderr
    (wheel,) = os.listdir(tmp_path / "out")
    assert wheel == "halvex-%s-py3-none-any.whl" % project_version()
    with zipfile.ZipFile(tmp_path / "out" / wheel) as z:
        names = z.namelist()
        assert "halvex/py.typed" in names and "halvex/_version.py" in names
        assert not [n for n in names if "libhalvex" in n or n.endswith(".dll")]


def test_a_relative_bundle_is_taken_from_where_pip_started_and_found_beside_the_package(tmp_path):
    library = halvex.library_path()
    start = os.path.dirname(os.path.dirname(library))  # HALVEX_BUNDLE=<dir>/<file>, as the README writes it
    relative = os.path.relpath(library, start)
    result = build_wheel(tmp_path / "out", start, bundle=relative)
    assert result.returncode == 0, result.stderr
    (wheel,) = os.listdir(tmp_path / "out")
    assert not wheel.endswith("-none-any.whl")  # a wheel with a native library is not pure
    with zipfile.ZipFile(tmp_path / "out" / wheel) as z:
        assert "halvex/libhalvex.so.1" in z.namelist()
        z.extractall(tmp_path / "site")
    result = run("import halvex; print(halvex.library_path()); b = halvex.Board(0); print(b)", tmp_path / "site")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [str(tmp_path / "site" / "halvex" / "libhalvex.so.1"), "<halvex.Board 0 open>"]


def test_a_bundle_that_is_no_file_is_refused_in_one_line(tmp_path):
    result = build_wheel(tmp_path / "out", tmp_path, bundle="build/dev/libhalvex.so.1")
    assert result.returncode != 0
    output = result.stdout + result.stderr
    assert "Traceback" not in output
    refusals = [line.strip() for line in output.splitlines() if "halvex build:" in line]
    assert refusals == ["halvex build: HALVEX_BUNDLE names %s, which is not a file"
                        % (tmp_path / "build" / "dev" / "libhalvex.so.1")]
    assert not (tmp_path / "out").exists() or not os.listdir(tmp_path / "out")

"""The halvex package built by setuptools. pyproject.toml holds the metadata;
this file adds what a declarative file cannot say:

- the version, from the project's VERSION file (one level up in the source
  tree, beside this file in a source distribution);
- with HALVEX_BUNDLE naming a built libhalvex (or halvex.dll), a copy of that
  library in the wheel beside the package's modules, where the package looks
  first, and the wheel tagged for this platform. A relative HALVEX_BUNDLE is
  taken from the directory pip was started in ($PWD), not from this one.

Every refusal is one line on standard error and exit status 1.
"""

import os
import shutil
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from setuptools.command.bdist_wheel import bdist_wheel  # setuptools 70.1 and later
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION_FILES = [os.path.join(HERE, "..", "VERSION"), os.path.join(HERE, "VERSION")]
LIBRARY_NAMES = ["libhalvex.so.1", "halvex.dll", "libhalvex.dylib"]


def refuse(message):
    sys.stderr.write("halvex build: %s\n" % message)
    raise SystemExit(1)


def version_file():
    for path in VERSION_FILES:
        if os.path.isfile(path):
            return path
    refuse("no VERSION file (looked at %s)" % ", ".join(os.path.normpath(p) for p in VERSION_FILES))


def read_version():
    with open(version_file(), encoding="ascii") as f:
        return f.read().strip()


def library_name():
    if sys.platform == "win32":
        return "halvex.dll"
    if sys.platform == "darwin":
        return "libhalvex.dylib"
    return "libhalvex.so.1"


def bundled_library():
    path = os.environ.get("HALVEX_BUNDLE", "")
    if not path:
        return None
    if not os.path.isabs(path):
        start = os.environ.get("PWD", "")
        base = start if os.path.isabs(start) and os.path.isdir(start) else os.getcwd()
        path = os.path.join(base, path)
    path = os.path.normpath(path)
    if not os.path.isfile(path):
        refuse("HALVEX_BUNDLE names %s, which is not a file" % path)
    return path


BUNDLE = bundled_library()


class BuildPy(build_py):
    """The modules, _version.py, and the bundled library or none: a library
    left in the build directory by an earlier bundled build is removed."""

    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "halvex")
        with open(os.path.join(package, "_version.py"), "w", encoding="ascii") as f:
            f.write('__version__ = "%s"\n' % read_version())
        for name in LIBRARY_NAMES:
            stale = os.path.join(package, name)
            if os.path.exists(stale):
                os.remove(stale)
        if BUNDLE:
            target = os.path.join(package, library_name())
            shutil.copyfile(BUNDLE, target)
            os.chmod(target, 0o755)


class WithLibrary(Distribution):
    """With a bundled library the package holds native code: its files go to
    the wheel's root for this platform, not among the pure ones."""

    def has_ext_modules(self):
        return BUNDLE is not None


class BdistWheel(bdist_wheel):
    """With a bundled library the wheel is for this platform only, for any
    Python 3 (the library is loaded with ctypes)."""

    def get_tag(self):
        python, abi, platform = super().get_tag()
        return ("py3", "none", platform) if BUNDLE else (python, abi, platform)


class Sdist(sdist):
    """The VERSION file goes into the source distribution beside this file."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        shutil.copyfile(version_file(), os.path.join(base_dir, "VERSION"))


setup(version=read_version(), distclass=WithLibrary, cmdclass={"build_py": BuildPy, "bdist_wheel": BdistWheel, "sdist": Sdist})

"""A minimal build backend for the halvex Python package.

It writes a wheel holding the `halvex` package and, when the environment
variable HALVEX_BUNDLE names a built libhalvex (or halvex.dll), a copy of
that library beside the package's modules, where the package looks first.
Nothing is downloaded, so `pip install ./python` works offline.
"""

import base64
import hashlib
import io
import os
import re
import sys
import sysconfig
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = os.path.join(_ROOT, "halvex")


def _project():
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("[project]", 1)[1]
    fields = {}
    for key in ("name", "version", "description", "requires-python"):
        match = re.search(r'^%s\s*=\s*"([^"]*)"' % re.escape(key), section, re.M)
        fields[key] = match.group(1) if match else ""
    return fields


def _metadata():
    p = _project()
    lines = [
        "Metadata-Version: 2.1",
        "Name: %s" % p["name"],
        "Version: %s" % p["version"],
        "Summary: %s" % p["description"],
        "Requires-Python: %s" % p["requires-python"],
        "Classifier: Typing :: Typed",
    ]
    readme = os.path.join(_ROOT, "README.md")
    body = ""
    if os.path.exists(readme):
        lines.append("Description-Content-Type: text/markdown")
        with open(readme, encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _bundled_library():
    path = os.environ.get("HALVEX_BUNDLE", "")
    if not path:
        return None
    if not os.path.isfile(path):
        raise RuntimeError("HALVEX_BUNDLE names %r, which is not a file" % path)
    return path


def _tag(bundled):
    if not bundled:
        return "py3-none-any"
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return "py3-none-" + platform


def _package_files():
    for name in sorted(os.listdir(_PACKAGE)):
        path = os.path.join(_PACKAGE, name)
        if os.path.isfile(path) and (name.endswith(".py") or name == "py.typed"):
            yield "halvex/" + name, path


class _Wheel:
    def __init__(self, path):
        self._zip = zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED)
        self._record = []

    def add(self, arcname, data, mode=0o644):
        if isinstance(data, str):
            data = data.encode("utf-8")
        info = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self._record.append("%s,sha256=%s,%d" % (arcname, digest, len(data)))

    def close(self, record_name):
        self._record.append(record_name + ",,")
        info = zipfile.ZipInfo(record_name, date_time=(2020, 1, 1, 0, 0, 0))
        self._zip.writestr(info, "\n".join(self._record) + "\n")
        self._zip.close()


def _write_wheel(wheel_directory, editable):
    p = _project()
    bundled = None if editable else _bundled_library()
    tag = _tag(bundled)
    name = "%s-%s-%s.whl" % (p["name"], p["version"], tag)
    dist_info = "%s-%s.dist-info" % (p["name"], p["version"])
    wheel = _Wheel(os.path.join(wheel_directory, name))
    if editable:
        wheel.add("halvex_editable.pth", _ROOT + "\n")
    else:
        for arcname, path in _package_files():
            with open(path, "rb") as f:
                wheel.add(arcname, f.read())
        if bundled:
            with open(bundled, "rb") as f:
                wheel.add("halvex/" + _library_file_name(), f.read(), 0o755)
    wheel.add(dist_info + "/METADATA", _metadata())
    wheel.add(
        dist_info + "/WHEEL",
        "Wheel-Version: 1.0\nGenerator: halvex_build\nRoot-Is-Purelib: %s\nTag: %s\n"
        % ("false" if bundled else "true", tag),
    )
    wheel.close(dist_info + "/RECORD")
    return name


def _library_file_name():
    if sys.platform == "win32":
        return "halvex.dll"
    if sys.platform == "darwin":
        return "libhalvex.dylib"
    return "libhalvex.so.1"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, editable=False)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, editable=True)


def build_sdist(sdist_directory, config_settings=None):
    p = _project()
    base = "%s-%s" % (p["name"], p["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as tar:
        for rel in ["pyproject.toml", "README.md", "_build/halvex_build.py"]:
            path = os.path.join(_ROOT, rel)
            if os.path.exists(path):
                tar.add(path, arcname=base + "/" + rel)
        for arcname, path in _package_files():
            tar.add(path, arcname=base + "/" + arcname)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name

"""Finding and loading the native halvex library through ctypes.

Where it looks, in order:
  1. the file named by the environment variable HALVEX_LIBRARY, and then
     nowhere else;
  2. beside this package (a wheel may carry the built library);
  3. the system: the dynamic loader's search path (LD_LIBRARY_PATH, the
     system's library directories) and ctypes.util.find_library("halvex").
"""

import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from typing import List, Optional

from ._errors import LibraryNotFoundError

# The C library keeps one table of boards and one pair of buffers for the
# whole process: its calls must never overlap. Every call of this package
# holds this lock.
lock = threading.RLock()

# How many times close_all has run: a Board opened before the last run holds
# its board no more, even when the same ID has been opened again.
close_all_runs = 0

_library: Optional[ctypes.CDLL] = None
_library_path: str = ""

if sys.platform == "win32":
    _FILE_NAMES = ["halvex.dll"]
elif sys.platform == "darwin":
    _FILE_NAMES = ["libhalvex.1.dylib", "libhalvex.dylib"]
else:
    _FILE_NAMES = ["libhalvex.so.1", "libhalvex.so"]

_u8 = ctypes.c_uint8
_u16 = ctypes.c_uint16
_i32 = ctypes.c_int32
_pu8 = ctypes.POINTER(ctypes.c_uint8)
_pu16 = ctypes.POINTER(ctypes.c_uint16)
_pi32 = ctypes.POINTER(ctypes.c_int32)

# The entry points this package calls, with their parameter types.
_PROTOTYPES = {
    "DioOpen": [_i32],
    "DioClose": [_i32],
    "DioCloseAll": [],
    "DioGetID": [_i32, _pi32, _pi32],
    "DioGetVersion": [_i32],
    "DioReset": [_i32],
    "DioSetDir": [_i32, _u8, _u8],
    "DioRead": [_i32, _pu8, _pu8],
    "DioReadL": [_i32] + [_pu8] * 6,
    "DioWrite": [_i32, _u8, _u8],
    "DioWriteL": [_i32] + [_u8] * 4,
    "DioLevelMode": [_i32, _u8, _u8],
    "DioSetLevel": [_i32] + [_u8] * 4,
    "DioReadLevel": [_i32] + [_pu8] * 4,
    "DioClrLevel": [_i32, _u8, _u8],
    "DioSetDirE": [_i32, _u16],
    "DioReadE": [_i32, _pu16],
    "DioReadEL": [_i32, _pu16, _pu16, _pu16],
    "DioWriteE": [_i32, _u16],
    "DioWriteEL": [_i32, _u16, _u16],
    "DioSetLevelE": [_i32, _u16, _u16],
    "DioReadLevelE": [_i32, _pu16, _pu16],
    "DioClrLevelE": [_i32, _u16],
    "DioPGOutParam": [_i32, _u16, _u16, _u16, _u16],
    "DioPGSetData": [_i32, _u16, _pu8],
    "DioPGOut": [_i32, _u16, _u16, _u16],
    "DioPGStop": [_i32],
    "DioPGStatus": [_i32, _pu16],
    "DioPGClrStatus": [_i32],
    "DioSetStatus": [_i32, _i32],
    "DioOption": [_i32, _i32, _pu8, _i32, _pu8],
    "DioGetSRAM": [_i32, _i32, _pu8],
    "DioGetRegis": [_i32, _pu8],
    "DioGetIO": [_i32, _u8, _pu8],
    "DioRunBTLD": [_i32, ctypes.c_char_p],
}
for _port in "AB":
    _PROTOTYPES.update(
        {
            "DioSetDir" + _port: [_i32, _u8],
            "DioRead" + _port: [_i32, _pu8],
            "DioRead%sL" % _port: [_i32, _pu8, _pu8, _pu8],
            "DioWrite" + _port: [_i32, _u8],
            "DioWrite%sL" % _port: [_i32, _u8, _u8],
            "DioSetLevel" + _port: [_i32, _u8, _u8],
            "DioReadLevel" + _port: [_i32, _pu8, _pu8],
            "DioClrLevel" + _port: [_i32, _u8],
        }
    )


def candidates() -> List[str]:
    """The places looked at, in order."""
    explicit = os.environ.get("HALVEX_LIBRARY")
    if explicit:
        return [explicit]
    found: List[str] = []
    here = os.path.dirname(os.path.abspath(__file__))
    found += [os.path.join(here, name) for name in _FILE_NAMES]
    found += _FILE_NAMES
    system = ctypes.util.find_library("halvex")
    if system and system not in found:
        found.append(system)
    return found


def _open(path: str) -> ctypes.CDLL:
    if sys.platform == "win32" and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)  # the 32-bit build's entry points are stdcall
    return ctypes.CDLL(path)


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use."""
    global _library, _library_path
    if _library is not None:
        return _library
    with lock:
        if _library is not None:
            return _library
        tried = []
        explicit = os.environ.get("HALVEX_LIBRARY")
        # An explicit choice that fails is not replaced by another library.
        for path in [explicit] if explicit else candidates():
            bare = os.sep not in path and "/" not in path
            if not bare and not os.path.exists(path):
                tried.append("%s (no such file)" % path)
                continue
            try:
                lib = _open(path)
            except OSError as error:
                tried.append("%s (%s)" % (path, error))
                continue
            for name, argtypes in _PROTOTYPES.items():
                function = getattr(lib, name)
                function.argtypes = argtypes
                function.restype = ctypes.c_int32
            _library, _library_path = lib, path
            return lib
        raise LibraryNotFoundError(
            "the halvex native library was not found; looked for:\n  "
            + "\n  ".join(tried)
            + ("\n(HALVEX_LIBRARY is set, so nothing else was tried.)" if explicit else "")
            + "\nBuild it (cmake --build), then set HALVEX_LIBRARY to the built libhalvex, "
            "install it on the system, or install a wheel that carries it."
        )


def library_path() -> str:
    """Where the loaded library came from."""
    library()
    return _library_path

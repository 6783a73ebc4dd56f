"""halvex: control of USB digital-I/O boards.

    import halvex

    with halvex.Board(0) as board:
        print(board, halvex.format_version(board.version()))
        board.set_direction(0xFF, 0x00)
        board.write(0x55, 0x00)
        print(board.read())

Failures raise subclasses of halvex.HalvexError that name the board, the
operation and what went wrong. The native library is loaded on first use
(see halvex.library_path()); every call holds one process-wide lock, since
the library's calls must never overlap.
"""

from ._board import Board, Identity, PatternState, close_all, format_version
from ._errors import (
    AlreadyOpenError,
    CloseError,
    HalvexError,
    InvalidArgumentError,
    InvalidIdError,
    LibraryNotFoundError,
    NoAnswerError,
    NotFoundError,
    NotOpenError,
    NotStartedError,
)
from ._native import library_path
from ._native import lock as library_lock

try:
    from ._version import __version__  # written into the built package
except ImportError:  # the source tree: the project's VERSION file
    import os as _os

    try:
        with open(_os.path.join(_os.path.dirname(__file__), "..", "..", "VERSION"), encoding="ascii") as _f:
            __version__ = _f.read().strip()
    except OSError:  # a copy of the modules alone
        __version__ = "unknown"
    del _os

__all__ = [
    "AlreadyOpenError",
    "Board",
    "CloseError",
    "HalvexError",
    "Identity",
    "InvalidArgumentError",
    "InvalidIdError",
    "LibraryNotFoundError",
    "NoAnswerError",
    "NotFoundError",
    "NotOpenError",
    "NotStartedError",
    "PatternState",
    "close_all",
    "format_version",
    "library_lock",
    "library_path",
]

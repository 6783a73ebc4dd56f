"""Exceptions raised by the halvex package."""

from typing import Optional


class HalvexError(Exception):
    """A halvex call failed. `board` is the device ID it addressed (None for
    calls without one), `operation` the C entry point, `result` what it
    returned."""

    def __init__(self, message: str, board: Optional[int] = None, operation: str = "", result: int = 0) -> None:
        super().__init__(message)
        self.board = board
        self.operation = operation
        self.result = result


class LibraryNotFoundError(HalvexError, OSError):
    """The native library could not be loaded."""


class InvalidIdError(HalvexError, ValueError):
    """The device ID is not in 0 to 127."""


class AlreadyOpenError(HalvexError):
    """This process has the board open already."""


class NotFoundError(HalvexError):
    """No attached board holds this device ID."""


class NotOpenError(HalvexError):
    """The Board object holds no open board (it was closed)."""


class NoAnswerError(HalvexError):
    """The board did not answer, or the link reported an error."""


class NotStartedError(HalvexError):
    """The board gave no confirmation that the pattern generator started."""


class CloseError(HalvexError):
    """The driver reported an error on close; the board is closed anyway."""


class InvalidArgumentError(HalvexError, ValueError):
    """An argument the board's request cannot carry."""

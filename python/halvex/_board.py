"""halvex.Board: one open board, with methods named for what they do."""

import ctypes
import enum
from typing import Iterable, NamedTuple, Tuple, Union

from . import _native
from ._errors import (
    AlreadyOpenError,
    CloseError,
    InvalidArgumentError,
    InvalidIdError,
    NoAnswerError,
    NotFoundError,
    NotOpenError,
    NotStartedError,
)

BytesLike = Union[bytes, bytearray, memoryview, Iterable[int]]


class Identity(NamedTuple):
    """What a board answers when asked who it is."""

    id_byte: int
    id_byte2: int


class PatternState(enum.IntEnum):
    """The pattern generator's state, as the link's status lines show it."""

    NONE = 0
    DCD = 32
    DSR = 64
    RI = 128


def format_version(version: int) -> str:
    """"1.2.3.4" for a packed firmware version, most significant byte first."""
    return ".".join(str((version >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def close_all() -> bool:
    """Closes every board of the process, those of other Board objects too.
    False if a close reported an error."""
    with _native.lock:
        _native.close_all_runs += 1
        return _native.library().DioCloseAll() == 1


def _check(board: int, operation: str, name: str, value: int, bits: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise InvalidArgumentError(
            "board %d: %s: %s must be an integer, not %r" % (board, operation, name, value), board, operation
        )
    if not 0 <= value < (1 << bits):
        raise InvalidArgumentError(
            "board %d: %s: %s must be 0 to %d, not %d" % (board, operation, name, (1 << bits) - 1, value),
            board,
            operation,
        )
    return value


class Board:
    """One open board. Opens in the constructor; closes with close(), at the
    end of a `with` block, or when the object is collected.

        with halvex.Board(3) as board:
            board.set_direction(0xFF, 0x00)
            board.write(0x55, 0x00)
            low, high = board.read()
    """

    def __init__(self, id: int, reconnect: bool = False) -> None:  # noqa: A002 - the board's device ID
        """Opens the board that holds this device ID (0 to 127).

        With reconnect=True, a call that fails closes the board, opens it
        again (it may have been unplugged and plugged back in), sets the
        directions and the level mode last set through this Board again and
        is retried once; a board not found again fails the call with
        NoAnswerError, and the next call tries again."""
        self._id = id
        self._open = False
        self._generation = -1
        self._reconnect = bool(reconnect)
        self._lost = False
        self._set: dict = {}
        if not isinstance(id, int) or isinstance(id, bool):
            raise InvalidIdError("board %r: device IDs are integers from 0 to 127" % (id,), None, "DioOpen", -1)
        if not -(1 << 31) <= id < (1 << 31):
            raise InvalidIdError("board %d: DioOpen refused the ID: device IDs are 0 to 127" % id, id, "DioOpen", -1)
        with _native.lock:
            result = _native.library().DioOpen(id)
            generation = _native.close_all_runs  # a close_all after the lock is given back closes this board
        if result == id and id >= 0:
            self._generation = generation
            self._open = True
            return
        if result == -1:
            raise InvalidIdError("board %d: DioOpen refused the ID: device IDs are 0 to 127" % id, id, "DioOpen", result)
        if result == -2:
            raise AlreadyOpenError("board %d is already open in this process" % id, id, "DioOpen", result)
        raise NotFoundError(
            "board %d was not found: no attached board answered DioOpen with this device ID" % id, id, "DioOpen", result
        )

    # ---- lifecycle ------------------------------------------------------

    @property
    def id(self) -> int:
        """The device ID this Board opened."""
        return self._id

    def _holds(self) -> bool:
        return getattr(self, "_open", False) and self._generation == _native.close_all_runs

    @property
    def is_open(self) -> bool:
        """True while this Board holds its board: not closed, and no
        close_all since it was opened."""
        return self._holds()

    def __bool__(self) -> bool:
        return self._holds()

    def __repr__(self) -> str:  # noqa: D105
        return "<halvex.Board %d %s>" % (self._id, "open" if self._holds() else "closed")

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        if exc[0] is None:
            self.close()
        else:
            self._close_quietly()  # the error in the block is the one to see

    def __del__(self) -> None:
        try:
            self._close_quietly()
        except Exception:  # at interpreter shutdown the library may be gone
            pass

    def close(self) -> None:
        """Closes the board. Raises CloseError when the driver reported an
        error on close (the board is closed all the same)."""
        with _native.lock:
            holds = self._holds()
            self._open = False
            if holds and _native.library().DioClose(self._id) != 1:
                raise CloseError(
                    "board %d: DioClose: the driver reported an error; the board is closed anyway" % self._id,
                    self._id,
                    "DioClose",
                )

    def _close_quietly(self) -> None:
        if getattr(self, "_open", False):
            with _native.lock:
                if self._holds() and not self._lost:
                    _native.library().DioClose(self._id)
                self._open = False

    # ---- the call under the lock ------------------------------------------

    def _call(self, operation: str, *args: object) -> int:
        if not self._holds():
            raise NotOpenError("board %d is not open (%s)" % (self._id, operation), self._id, operation)
        with _native.lock:
            if self._lost and not self._reconnect_now():
                self._raise_lost(operation)
            result = getattr(_native.library(), operation)(self._id, *args)
            if result != 1 and self._reconnect:
                if not self._reconnect_now():
                    self._raise_lost(operation)
                result = getattr(_native.library(), operation)(self._id, *args)
        if result != 1:
            raise NoAnswerError("board %d did not answer %s" % (self._id, operation), self._id, operation, result)
        return result

    def _reconnect_now(self) -> bool:
        # Under the lock: closes the board, opens it again and sets what this
        # Board last set of directions and level mode.
        library = _native.library()
        if not self._lost:
            library.DioClose(self._id)
        self._lost = True
        if library.DioOpen(self._id) != self._id:
            return False
        self._lost = False
        restored = True
        for key in ("main", "a", "b", "mode"):
            if key in self._set:
                operation, *values = self._set[key]
                restored = getattr(library, operation)(self._id, *values) == 1 and restored
        return restored

    def _raise_lost(self, operation: str) -> None:
        raise NoAnswerError(
            "board %d did not answer %s, and was not found again (reconnect: is it plugged in?)"
            % (self._id, operation),
            self._id,
            operation,
        )

    def _u8(self, operation: str, *values: int) -> Tuple[int, ...]:
        return tuple(_check(self._id, operation, "value %d" % (i + 1), v, 8) for i, v in enumerate(values))

    def _u12(self, operation: str, *values: int) -> Tuple[int, ...]:
        return tuple(_check(self._id, operation, "value %d" % (i + 1), v, 12) for i, v in enumerate(values))

    def _send(self, operation: str, *values: int) -> None:
        self._call(operation, *self._u8(operation, *values))

    def _send12(self, operation: str, *values: int) -> None:
        self._call(operation, *self._u12(operation, *values))

    def _read(self, operation: str, count: int, kind=ctypes.c_uint8) -> Tuple[int, ...]:
        outs = [kind() for _ in range(count)]
        self._call(operation, *[ctypes.byref(o) for o in outs])
        return tuple(o.value for o in outs)

    # ---- identity -------------------------------------------------------

    def identity(self) -> Identity:
        """Asks the board who it is: an Identity of its ID byte and its second
        identity byte, each 0 to 255."""
        id_byte, id_byte2 = ctypes.c_int32(-1), ctypes.c_int32(-1)
        self._call("DioGetID", ctypes.byref(id_byte), ctypes.byref(id_byte2))
        return Identity(id_byte.value, id_byte2.value)

    def version(self) -> int:
        """The packed firmware version, most significant byte first (see
        format_version). A board that reports 0.0.0.0 cannot be told from one
        that did not answer: both raise NoAnswerError."""
        if not self._holds():
            raise NotOpenError("board %d is not open (DioGetVersion)" % self._id, self._id, "DioGetVersion")
        with _native.lock:
            if self._lost and not self._reconnect_now():
                self._raise_lost("DioGetVersion")
            version = _native.library().DioGetVersion(self._id)
            if version == 0 and self._reconnect:
                if not self._reconnect_now():
                    self._raise_lost("DioGetVersion")
                version = _native.library().DioGetVersion(self._id)
        if version == 0:
            raise NoAnswerError("board %d did not answer DioGetVersion" % self._id, self._id, "DioGetVersion")
        return version & 0xFFFFFFFF

    def reset(self) -> None:
        """Resets the board to its power-on state; it stays open."""
        self._call("DioReset")

    # ---- main port pair ---------------------------------------------------
    # In every pair of bytes the low port comes first. The names of the bytes
    # of the long forms and level requests are those of the board's firmware
    # (and of halvexctl's output); the library passes them unchanged.

    def set_direction(self, dir1: int, dir2: int) -> None:
        """Sets the directions of the main pair, low port then high: a 1 bit
        is an output."""
        self._send("DioSetDir", dir1, dir2)
        self._set["main"] = ("DioSetDir", dir1, dir2)

    def write(self, value1: int, value2: int) -> None:
        """Sets the latches of the main pair, low port then high; output pins
        show them."""
        self._send("DioWrite", value1, value2)

    def read(self) -> Tuple[int, int]:
        """The pins of the main pair: (low port, high port)."""
        return self._read("DioRead", 2)  # type: ignore[return-value]

    def write_long(self, v1: int, v2: int, v3: int, v4: int) -> None:
        """Latches and directions in one request: latch low, latch high,
        direction low, direction high."""
        self._send("DioWriteL", v1, v2, v3, v4)
        self._set["main"] = ("DioSetDir", v3, v4)

    def read_long(self) -> Tuple[int, int, int, int, int, int]:
        """(pins low, pins high, direction low, latch low, direction high,
        latch high)."""
        return self._read("DioReadL", 6)  # type: ignore[return-value]

    def set_level_mode(self, mode1: int, mode2: int) -> None:
        """Per pin of the main pair, low port then high: 1 keeps a caught bit
        until it is cleared, 0 lets it follow the pin."""
        self._send("DioLevelMode", mode1, mode2)
        self._set["mode"] = ("DioLevelMode", mode1, mode2)

    def set_level(self, v1: int, v2: int, v3: int, v4: int) -> None:
        """Level detection of the main pair: watched low, watched high, target
        low, target high (which pins are watched, the level each waits for)."""
        self._send("DioSetLevel", v1, v2, v3, v4)

    def read_level(self) -> Tuple[int, int, int, int]:
        """(caught low, caught high, at level low, at level high): the caught
        bits of watched pins that reached their level, and the pins at their
        level now."""
        return self._read("DioReadLevel", 4)  # type: ignore[return-value]

    def clear_level(self, v1: int, v2: int) -> None:
        """Clears these caught bits of the main pair, low port then high."""
        self._send("DioClrLevel", v1, v2)

    # ---- port A -----------------------------------------------------------

    def set_direction_a(self, direction: int) -> None:
        """Sets port A's directions: a 1 bit is an output."""
        self._send("DioSetDirA", direction)
        self._set["a"] = ("DioSetDirA", direction)

    def write_a(self, value: int) -> None:
        """Sets port A's latch."""
        self._send("DioWriteA", value)

    def read_a(self) -> int:
        """Port A's pins, 0 to 255."""
        return self._read("DioReadA", 1)[0]

    def write_a_long(self, v1: int, v2: int) -> None:
        """Port A's latch and direction in one request: latch, direction."""
        self._send("DioWriteAL", v1, v2)
        self._set["a"] = ("DioSetDirA", v2)

    def read_a_long(self) -> Tuple[int, int, int]:
        """Port A: (pins, direction, latch)."""
        return self._read("DioReadAL", 3)  # type: ignore[return-value]

    def set_level_a(self, v1: int, v2: int) -> None:
        """Level detection of port A: watched, target."""
        self._send("DioSetLevelA", v1, v2)

    def read_level_a(self) -> Tuple[int, int]:
        """Port A: (caught, at level)."""
        return self._read("DioReadLevelA", 2)  # type: ignore[return-value]

    def clear_level_a(self, value: int) -> None:
        """Clears these caught bits of port A."""
        self._send("DioClrLevelA", value)

    # ---- port B -----------------------------------------------------------

    def set_direction_b(self, direction: int) -> None:
        """Sets port B's directions: a 1 bit is an output."""
        self._send("DioSetDirB", direction)
        self._set["b"] = ("DioSetDirB", direction)

    def write_b(self, value: int) -> None:
        """Sets port B's latch."""
        self._send("DioWriteB", value)

    def read_b(self) -> int:
        """Port B's pins, 0 to 255."""
        return self._read("DioReadB", 1)[0]

    def write_b_long(self, v1: int, v2: int) -> None:
        """Port B's latch and direction in one request: latch, direction."""
        self._send("DioWriteBL", v1, v2)
        self._set["b"] = ("DioSetDirB", v2)

    def read_b_long(self) -> Tuple[int, int, int]:
        """Port B: (pins, direction, latch)."""
        return self._read("DioReadBL", 3)  # type: ignore[return-value]

    def set_level_b(self, v1: int, v2: int) -> None:
        """Level detection of port B: watched, target."""
        self._send("DioSetLevelB", v1, v2)

    def read_level_b(self) -> Tuple[int, int]:
        """Port B: (caught, at level)."""
        return self._read("DioReadLevelB", 2)  # type: ignore[return-value]

    def clear_level_b(self, value: int) -> None:
        """Clears these caught bits of port B."""
        self._send("DioClrLevelB", value)

    # ---- 12-bit values over the main pair ---------------------------------
    # Values are 0 to 4095: bits 0 to 5 the low port's pins 0 to 5, bits 6 to
    # 11 the high port's. The board's reads can carry up to 14 bits.

    def set_direction12(self, direction: int) -> None:
        """Sets the main pair's directions as one 12-bit value."""
        self._send12("DioSetDirE", direction)
        self._set["main"] = ("DioSetDirE", direction)

    def write12(self, value: int) -> None:
        """Sets the main pair's latches as one 12-bit value."""
        self._send12("DioWriteE", value)

    def read12(self) -> int:
        """The main pair's pins as one value of up to 14 bits."""
        return self._read("DioReadE", 1, ctypes.c_uint16)[0]

    def write12_long(self, v1: int, v2: int) -> None:
        """Latch and direction as 12-bit values in one request."""
        self._send12("DioWriteEL", v1, v2)
        self._set["main"] = ("DioSetDirE", v2)

    def read12_long(self) -> Tuple[int, int, int]:
        """(pins, direction, latch) as 12-bit values."""
        return self._read("DioReadEL", 3, ctypes.c_uint16)  # type: ignore[return-value]

    def set_level12(self, v1: int, v2: int) -> None:
        """Level detection as 12-bit values: watched, target."""
        self._send12("DioSetLevelE", v1, v2)

    def read_level12(self) -> Tuple[int, int]:
        """(caught, at level) as 12-bit values."""
        return self._read("DioReadLevelE", 2, ctypes.c_uint16)  # type: ignore[return-value]

    def clear_level12(self, value: int) -> None:
        """Clears these caught bits, as one 12-bit value."""
        self._send12("DioClrLevelE", value)

    # ---- pattern generator ------------------------------------------------

    def set_pattern_clock(self, mode: int, param: int, type: int, period: int) -> None:  # noqa: A002
        """Mode, parameter byte, type and period (in microseconds) of the
        generator's step clock; the library encodes the period into a step
        code and a loop count."""
        op = "DioPGOutParam"
        values = [_check(self._id, op, n, v, 16) for n, v in (("mode", mode), ("param", param), ("type", type),
                                                                ("period", period))]
        self._call(op, *values)

    def upload_pattern(self, data: BytesLike) -> None:
        """Loads pattern data from pattern address 0, at most 65535 bytes."""
        op = "DioPGSetData"
        try:
            raw = bytes(data)
        except (TypeError, ValueError) as error:
            raise InvalidArgumentError("board %d: %s: pattern data must be bytes: %s" % (self._id, op, error),
                                       self._id, op) from None
        if len(raw) > 0xFFFF:
            raise InvalidArgumentError(
                "board %d: %s: a pattern holds at most 65535 bytes, not %d" % (self._id, op, len(raw)), self._id, op
            )
        buffer = (ctypes.c_uint8 * max(len(raw), 1)).from_buffer_copy(raw or b"\0")
        self._call(op, len(raw), buffer)

    def start_pattern(self, word1: int, word2: int, word3: int) -> None:
        """Starts a run; raises NotStartedError unless the board confirms
        that the generator started."""
        op = "DioPGOut"
        words = [_check(self._id, op, "word %d" % (i + 1), w, 16) for i, w in enumerate((word1, word2, word3))]
        try:
            self._call(op, *words)
        except NoAnswerError:
            raise NotStartedError(
                "board %d: DioPGOut got no confirmation that the generator started "
                "(no answer, or an answer other than 0x80)" % self._id,
                self._id,
                op,
            ) from None

    def stop_pattern(self) -> None:
        """Tells the generator to stop (no answer is awaited)."""
        self._call("DioPGStop")

    def pattern_status(self) -> PatternState:
        """The generator's state from the link's status lines: a
        PatternState (the simulated board raises DSR while running, RI when
        done, DCD when stopped; NONE is idle)."""
        return PatternState(self._read("DioPGStatus", 1, ctypes.c_uint16)[0])

    def clear_pattern_status(self) -> None:
        """Clears the generator's state: a done or stopped generator is idle
        again."""
        self._call("DioPGClrStatus")

    def send_status(self, value: int) -> None:
        """Sends the board one status byte, 0 to 255 (no answer is awaited)."""
        self._call("DioSetStatus", *self._u8("DioSetStatus", value))

    # ---- option channel and maintenance -----------------------------------

    def option(self, request: BytesLike, reply_length: int) -> bytes:
        """Sends up to 15 bytes behind the option letter and returns the
        first reply_length (0 to 15) bytes of the board's answer, as bytes.
        NoAnswerError means no answer, or a reply shorter than reply_length."""
        op = "DioOption"
        try:
            raw = bytes(request)
        except (TypeError, ValueError) as error:
            raise InvalidArgumentError("board %d: %s: the request must be bytes: %s" % (self._id, op, error),
                                       self._id, op) from None
        if len(raw) > 15:
            raise InvalidArgumentError(
                "board %d: %s: a request holds at most 15 bytes, not %d" % (self._id, op, len(raw)), self._id, op
            )
        if not isinstance(reply_length, int) or not 0 <= reply_length <= 15:
            raise InvalidArgumentError(
                "board %d: %s: a reply holds at most 15 bytes, not %r" % (self._id, op, reply_length), self._id, op
            )
        request_buffer = (ctypes.c_uint8 * 16).from_buffer_copy(raw.ljust(16, b"\0"))
        reply_buffer = (ctypes.c_uint8 * 16)()
        self._call(op, len(raw), request_buffer, reply_length, reply_buffer)
        return bytes(reply_buffer[:reply_length])

    def read_sram(self, address: int) -> bytes:
        """16 bytes of the microcontroller's data memory from a 16-bit
        address, as bytes."""
        buffer = (ctypes.c_uint8 * 16)()
        self._call("DioGetSRAM", _check(self._id, "DioGetSRAM", "address", address, 16), buffer)
        return bytes(buffer)

    def read_registers(self) -> bytes:
        """The microcontroller's register block: 32 bytes."""
        buffer = (ctypes.c_uint8 * 32)()
        self._call("DioGetRegis", buffer)
        return bytes(buffer)

    def read_io(self, address: int) -> int:
        """One byte, 0 to 255, from an I/O location (address 0 to 255)."""
        value = ctypes.c_uint8()
        self._call("DioGetIO", _check(self._id, "DioGetIO", "address", address, 8), ctypes.byref(value))
        return value.value

    def start_boot_loader(self, text: Union[bytes, str]) -> None:
        """Starts the firmware's boot loader with exactly 7 bytes of text."""
        raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        if len(raw) != 7:
            raise InvalidArgumentError(
                "board %d: DioRunBTLD: the boot text is exactly 7 bytes, not %d" % (self._id, len(raw)),
                self._id,
                "DioRunBTLD",
            )
        self._call("DioRunBTLD", ctypes.create_string_buffer(raw, 8))


__all__ = ["Board", "Identity", "PatternState", "close_all", "format_version"]

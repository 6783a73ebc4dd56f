"""Board(reconnect=True) on the simulator's unplug and replug faults, and the
docstring of every public method."""

import inspect
import os

import pytest

import halvex


@pytest.fixture
def bus():
    """Sets HALVEX_SIM for one test; the simulated bus is built again from it."""
    before = os.environ.get("HALVEX_SIM")

    def use(text):
        os.environ["HALVEX_SIM"] = text

    yield use
    if before is None:
        os.environ.pop("HALVEX_SIM", None)
    else:
        os.environ["HALVEX_SIM"] = before


# Unplugged at the fifth request of a session: after DioOpen's identity
# request and the three settings, at the write; back at the next listing.
UNPLUG_AND_REPLUG = "board:0,unplug=5,replug=1"


def set_up(board):
    board.set_direction(0xF0, 0x0F)
    board.set_direction_a(0xFF)
    board.set_level_mode(0x00, 0xFF)


def test_without_reconnect_an_unplugged_board_fails(bus):
    bus(UNPLUG_AND_REPLUG)
    with halvex.Board(0) as board:
        set_up(board)
        with pytest.raises(halvex.NoAnswerError):
            board.write_a(0x5A)


def test_reconnect_reopens_the_board_and_sets_its_directions_and_level_mode_again(bus):
    bus(UNPLUG_AND_REPLUG)
    with halvex.Board(0, reconnect=True) as board:
        set_up(board)
        board.write_a(0x5A)  # unplugged here, replugged at power-on, set up again and retried
        assert board.read_a_long() == (0x5A, 0xFF, 0x5A)
        pins_low, pins_high, dir_low, latch_low, dir_high, latch_high = board.read_long()
        assert (dir_low, dir_high) == (0xF0, 0x0F)
        assert board.read_io(0x1D) == 0xFF  # the high port's level mode


def test_a_board_that_stays_away_fails_each_call(bus):
    bus("board:0,unplug=2")
    board = halvex.Board(0, reconnect=True)
    with pytest.raises(halvex.NoAnswerError, match="was not found again"):
        board.write_a(1)
    with pytest.raises(halvex.NoAnswerError, match="was not found again"):
        board.version()
    board.close()


def public_methods():
    for name, member in inspect.getmembers(halvex.Board):
        if not name.startswith("_") and (inspect.isfunction(member) or isinstance(member, property)):
            yield name, member
    for name in ("close_all", "format_version"):
        yield name, getattr(halvex, name)


@pytest.mark.parametrize("name, member", list(public_methods()), ids=lambda x: x if isinstance(x, str) else "")
def test_every_public_method_says_what_it_returns(name, member):
    assert inspect.getdoc(member), "%s has no docstring" % name

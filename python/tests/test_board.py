"""halvex.Board on the simulated boards 0 and 1."""

import threading
import time

import pytest

import halvex


class TestOpening:
    def test_a_board_opens_and_closes_with_the_block(self):
        with halvex.Board(0) as board:
            assert board.is_open and board.id == 0
            assert repr(board) == "<halvex.Board 0 open>"
        assert not board
        assert repr(board) == "<halvex.Board 0 closed>"
        with halvex.Board(0):  # the slot is free again
            pass

    def test_an_error_in_the_block_still_closes_the_board(self):
        with pytest.raises(KeyError):
            with halvex.Board(1) as board:
                raise KeyError("in the block")
        assert not board
        halvex.Board(1).close()

    @pytest.mark.parametrize(
        "board_id, error, message",
        [
            (128, halvex.InvalidIdError, "board 128: DioOpen refused the ID: device IDs are 0 to 127"),
            (-1, halvex.InvalidIdError, "board -1: DioOpen refused the ID: device IDs are 0 to 127"),
            (2**40, halvex.InvalidIdError, "device IDs are 0 to 127"),
            ("0", halvex.InvalidIdError, "device IDs are integers from 0 to 127"),
            (5, halvex.NotFoundError, "board 5 was not found: no attached board answered DioOpen"),
        ],
    )
    def test_each_refusal_has_its_own_error(self, board_id, error, message):
        with pytest.raises(error, match=message) as caught:
            halvex.Board(board_id)
        assert caught.value.operation == "DioOpen"

    def test_a_second_open_of_the_same_board_is_refused(self, board):
        with pytest.raises(halvex.AlreadyOpenError, match="board 0 is already open in this process") as caught:
            halvex.Board(0)
        assert caught.value.result == -2
        assert board.is_open

    def test_a_closed_board_refuses_calls(self):
        board = halvex.Board(0)
        board.close()
        board.close()  # a second close does nothing
        with pytest.raises(halvex.NotOpenError, match=r"board 0 is not open \(DioReadL\)"):
            board.read_long()

    def test_an_unused_board_is_closed_when_collected(self):
        halvex.Board(1)
        halvex.Board(1).close()  # would be AlreadyOpenError had the first stayed open

    def test_after_close_all_an_earlier_board_leaves_the_ids_new_holder_alone(self):
        earlier = halvex.Board(1)
        assert halvex.close_all()
        assert not earlier and repr(earlier) == "<halvex.Board 1 closed>"
        later = halvex.Board(1)
        with pytest.raises(halvex.NotOpenError):
            earlier.read_a()
        earlier.close()  # must not close board 1 under `later`
        del earlier
        assert later.read_a() == 0
        later.close()

    def test_identity_and_version(self, board):
        assert board.identity().id_byte == 0
        assert halvex.format_version(board.version()) == "1.2.0.3"


class TestPorts:
    @pytest.mark.parametrize(
        "name, set_direction, write, read, value",
        [
            ("main pair", lambda b: b.set_direction(0xFF, 0xFF), lambda b: b.write(0x12, 0xA5), lambda b: b.read(),
             (0x12, 0xA5)),
            ("port A", lambda b: b.set_direction_a(0xFF), lambda b: b.write_a(0x3C), lambda b: b.read_a(), 0x3C),
            ("port B", lambda b: b.set_direction_b(0xFF), lambda b: b.write_b(0xC3), lambda b: b.read_b(), 0xC3),
            ("12-bit", lambda b: b.set_direction12(0xFFF), lambda b: b.write12(0xABC), lambda b: b.read12(), 0xABC),
        ],
    )
    def test_an_output_reads_back_what_was_written(self, board, name, set_direction, write, read, value):
        set_direction(board)
        write(board)
        assert read(board) == value, name

    def test_boards_keep_their_own_ports(self, board):
        with halvex.Board(1) as other:
            for b, value in ((board, 0x11), (other, 0x22)):
                b.set_direction_a(0xFF)
                b.write_a(value)
            assert (board.read_a(), other.read_a()) == (0x11, 0x22)

    def test_long_forms_and_levels_answer_with_their_lengths(self, board):
        assert len(board.read_long()) == 6
        assert len(board.read_a_long()) == 3 and len(board.read_b_long()) == 3
        assert len(board.read_level()) == 4
        assert len(board.read_level_a()) == 2 and len(board.read_level12()) == 2
        assert len(board.read12_long()) == 3
        board.write_long(1, 2, 3, 4)
        board.set_level_mode(0, 0)
        board.set_level(0, 0, 0, 0)
        board.clear_level(0xFF, 0xFF)

    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda b: b.write(256, 0), "board 0: DioWrite: value 1 must be 0 to 255, not 256"),
            (lambda b: b.write_a(-1), "board 0: DioWriteA: value 1 must be 0 to 255, not -1"),
            (lambda b: b.set_direction(0, 1.5), "board 0: DioSetDir: value 2 must be an integer"),
            (lambda b: b.write12(0x1000), "board 0: DioWriteE: value 1 must be 0 to 4095, not 4096"),
            (lambda b: b.set_pattern_clock(0, 0, 0, 65536), "DioPGOutParam: period must be 0 to 65535"),
            (lambda b: b.upload_pattern(bytes(65536)), "at most 65535 bytes, not 65536"),
            (lambda b: b.upload_pattern([300]), "DioPGSetData: pattern data must be bytes"),
            (lambda b: b.option(bytes(16), 0), "a request holds at most 15 bytes, not 16"),
            (lambda b: b.option(b"", 16), "a reply holds at most 15 bytes, not 16"),
            (lambda b: b.option([256], 0), "DioOption: the request must be bytes"),
            (lambda b: b.start_boot_loader(b"abc"), "the boot text is exactly 7 bytes, not 3"),
        ],
    )
    def test_values_the_request_cannot_carry_are_refused(self, board, call, message):
        with pytest.raises(halvex.InvalidArgumentError, match=message):
            call(board)
        assert board.is_open


class TestPatternGenerator:
    def test_a_loaded_pattern_runs(self, board):
        board.set_pattern_clock(0, 0, 4, 10)
        board.upload_pattern(bytes(range(40)))
        board.start_pattern(0, 40, 1)
        assert board.pattern_status() in (halvex.PatternState.DSR, halvex.PatternState.RI)
        board.stop_pattern()
        board.clear_pattern_status()

    def test_a_start_the_board_does_not_confirm_raises(self, board):
        board.reset()  # nothing loaded since the reset
        with pytest.raises(halvex.NotStartedError, match="board 0: DioPGOut got no confirmation"):
            board.start_pattern(0, 1, 1)

    def test_an_empty_upload_succeeds(self, board):
        board.upload_pattern(b"")


class TestOptionChannel:
    def test_maintenance_reads_have_their_sizes(self, board):
        assert len(board.read_sram(0x0100)) == 16
        assert len(board.read_registers()) == 32
        assert 0 <= board.read_io(0x3F) <= 255

    def test_an_option_request_hands_back_the_asked_length(self, board):
        # The simulated firmware echoes an unknown option request and adds the sum.
        assert board.option(b"\x01\x02\x03", 3) == b"\x01\x02\x03"
        assert board.option([], 0) == b""


class TestLocking:
    @pytest.mark.parametrize(
        "call",
        [
            lambda: halvex.Board(1).close(),
            lambda: halvex.close_all(),
        ],
        ids=["open and close", "close_all"],
    )
    def test_calls_wait_while_another_thread_holds_the_library_lock(self, call):
        self.wait_for_lock(call)

    def test_board_calls_wait_for_the_library_lock(self, board):
        for call in (board.read_a, board.version, lambda: board.upload_pattern(b"\x01" * 20)):
            self.wait_for_lock(call)

    @staticmethod
    def wait_for_lock(call):
        done = threading.Event()
        thread = threading.Thread(target=lambda: (call(), done.set()))
        with halvex.library_lock:
            thread.start()
            assert not done.wait(0.05), "the call ran while the lock was held"
        assert done.wait(10)
        thread.join()

    def test_a_board_opened_while_close_all_runs_never_holds_a_board_it_does_not_have(self, monkeypatch):
        # Seven threads open and close boards while one calls close_all. A Board
        # that says it is open must hold its board in the library: checked under
        # the library lock, so that no close_all can run in between. Each thread
        # lets the others run as soon as it gives the lock back, where a close_all
        # is most likely to slip in.
        ids = [2, 3, 4, 5, 6, 7, 8]
        monkeypatch.setenv("HALVEX_SIM", ";".join("board:%d" % i for i in ids))
        monkeypatch.setattr(halvex._native, "lock", _YieldingLock(halvex.library_lock))
        stop = threading.Event()
        faults = []

        def opener(device_id):
            while not stop.is_set():
                board = halvex.Board(device_id)
                with halvex.library_lock:
                    if board.is_open:
                        try:
                            board.identity()
                        except halvex.HalvexError as error:
                            faults.append(error)
                            stop.set()
                board.close()

        def closer():
            while not stop.is_set():
                halvex.close_all()

        threads = [threading.Thread(target=opener, args=(i,)) for i in ids] + [threading.Thread(target=closer)]
        for t in threads:
            t.start()
        stop.wait(2)
        stop.set()
        for t in threads:
            t.join(10)
        assert not faults, faults[0]


class _YieldingLock:
    """The library lock, giving the other threads a turn after each release."""

    def __init__(self, inner):
        self._inner = inner

    def __enter__(self):
        self._inner.acquire()
        return self

    def __exit__(self, *exc):
        self._inner.release()
        time.sleep(0.0001)

"""halvexctl on the simulated boards: what a person sees, what a script
gets with --json, and the exit status."""

import os

import pytest


class TestScan:
    def test_the_default_bus_answers_with_boards_0_and_1(self, halvexctl):
        r = halvexctl("scan")
        assert r.code == 0
        lines = r.out.splitlines()
        assert lines[0].split() == ["ID", "id2", "firmware", "serial", "description", "USB", "kernel", "driver"]
        assert lines[1].split() == ["0", "0x01", "1.2.0.3", "HXSIM000", "PORTBOX", "-", "-"]
        assert lines[2].split()[:4] == ["1", "0x01", "1.2.0.3", "HXSIM001"]
        assert "2 boards answered (IDs 0 to 127" in r.out
        assert "each of 3 devices asked once through the sim driver" in r.out

    def test_json_lists_each_board_with_its_identity(self, halvexctl):
        r = halvexctl("--json", "scan", sim_bus="board:5,fw=2.0.0.1,id2=0x42,serial=LAB5;board:9")
        boards = r.json()["boards"]
        assert [(b["id"], b["firmware"], b["id_byte2"], b["serial"], b["index"]) for b in boards] == [
            (5, "2.0.0.1", 0x42, "LAB5", 0), (9, "1.2.0.3", 1, "HXSIM009", 1)]
        assert r.json()["driver"] == "sim"

    def test_sixteen_boards_anywhere_in_the_id_range_are_each_asked_once(self, halvexctl):
        ids = [127 - 8 * n for n in range(16)]
        r = halvexctl("--json", "scan", sim_bus=";".join("board:%d" % i for i in ids))
        assert sorted(b["id"] for b in r.json()["boards"]) == sorted(ids)
        assert [d["id"] for d in r.json()["devices"]] == ids

    def test_verbose_tells_every_device(self, halvexctl):
        r = halvexctl("scan", "-v", sim_bus="board:4;device:PORTBOX;device:FT232R UART")
        assert r.code == 0
        assert "device 1: FTSIM001, 'PORTBOX': a board's description, but no answer to the identity request" in r.out
        assert "device 2: FTSIM002, 'FT232R UART': not a board" in r.out
        assert "1 board answered" in r.out

    def test_a_board_held_by_the_batch_is_listed(self, halvexctl):
        r = halvexctl("--json", "-c", "info 1; scan")
        assert [b["id"] for b in r.out and __import__("json").loads(r.out.splitlines()[1])["boards"]] == [0, 1]

    def test_an_empty_bus_points_to_doctor(self, halvexctl):
        r = halvexctl("scan", sim_bus="none")
        assert r.code == 0
        assert "0 boards answered" in r.out and "halvexctl doctor" in r.out

    def test_a_range_of_ids(self, halvexctl):
        r = halvexctl("--json", "scan", "--from", "1", "--to", "3")
        assert [b["id"] for b in r.json()["boards"]] == [1]


class TestBoardCommands:
    def test_info_shows_identity_and_firmware(self, halvexctl):
        r = halvexctl("info", "0", sim_bus="board:0,id2=0x42,fw=3.1.4.1")
        assert r.code == 0
        assert "identity  0, second byte 0x42" in r.out
        assert "firmware  3.1.4.1 (0x03010401)" in r.out

    @pytest.mark.parametrize(
        "args, shown, values",
        [
            (["read", "0"], "main pair: 0x01 0x02", [1, 2]),
            (["read", "0", "a"], "port A: 0x03", [3]),
            (["read", "0", "b"], "port B: 0x04", [4]),
            (["read", "0", "12"], "12-bit port: 0x081", [0x81]),
            (["read", "0", "main", "--long"], "main pair: 0x01 0x02", None),
        ],
    )
    def test_reads_show_the_input_pins(self, halvexctl, args, shown, values):
        bus = "board:0,inputs=1.2.3.4"
        r = halvexctl(*args, sim_bus=bus)
        assert r.code == 0, r.err
        assert r.out.startswith(shown)
        if values is not None:
            assert halvexctl("--json", *args, sim_bus=bus).json()["values"] == values

    @pytest.mark.parametrize(
        "args, shown",
        [
            (["write", "0", "main", "0x12", "0x34"], "main pair written: 0x12 0x34"),
            (["write", "0", "main", "1", "2", "3", "4", "--long"], "main pair written: 0x01 0x02 0x03 0x04"),
            (["write", "0", "a", "0b1010"], "port A written: 0x0A"),
            (["write", "0", "12", "0xFFF"], "12-bit port written: 0xFFF"),
            (["dir", "0", "b", "255"], "port B direction set: 0xFF"),
            (["dir", "0", "12", "0x041"], "12-bit port direction set: 0x041"),
            (["reset", "0"], "board 0 reset"),
        ],
    )
    def test_commands_say_what_they_did(self, halvexctl, args, shown):
        r = halvexctl(*args)
        assert (r.code, r.out.strip()) == (0, shown), r.err

    def test_maintenance_reads(self, halvexctl):
        assert halvexctl("sram", "0", "0x10").out.startswith("0010: 00")
        regs = halvexctl("--json", "regs", "0").json()
        assert len(regs["registers"]) == 32
        # The simulated firmware echoes an unknown option request and adds the sum.
        r = halvexctl("--json", "option", "0", "1", "2", "3", "--reply", "3")
        assert r.json()["reply"] == [1, 2, 3]

    def test_a_board_that_does_not_answer_fails_with_status_1(self, halvexctl):
        r = halvexctl("info", "0", sim_bus="board:0,drop=2")
        assert r.code == 1
        assert r.err.strip() == "halvexctl: board 0 did not answer DioGetID"

    def test_json_reports_the_failure_too(self, halvexctl):
        r = halvexctl("--json", "read", "0", "a", sim_bus="board:0,drop=2")
        assert r.code == 1
        assert r.json()["error"] == {
            "message": "board 0 did not answer DioReadA",
            "kind": "no_answer",
            "board": 0,
            "operation": "DioReadA",
            "result": 0,
            "exit_status": 1,
        }

    def test_a_missing_board_fails_with_status_3_and_a_hint(self, halvexctl):
        r = halvexctl("info", "7")
        assert r.code == 3
        assert "board 7 was not found" in r.err and "halvexctl scan" in r.err


class TestPattern:
    @pytest.mark.parametrize(
        "mode, type_, period, step, loops, resulting, note",
        [
            ("0", "0", "1000", 5, 48, 1000, None),
            ("0", "0", "1003", 5, 48, 1000, "rounded down to a multiple of 5"),
            ("0", "0", "74", 7, 1, 70, "rounded down to a multiple of 5"),
            ("0", "0", "75", 4, 2, 75, None),
            ("1", "2", "10", 0, 0, 100, "raised to the shortest period of type 2, nonzero mode"),
            ("1", "2", "150", 4, 2, 150, None),
            ("0", "0", "65535", 4, 3275, 65535, None),
            ("0", "3", "500", 1, 500, 500, None),
            ("0", "4", "0x1234", 0, 4660, 4660, None),
            ("0", "7", "99", 0, 99, 99, "no rule for type 7: the period is sent unchanged as the loop count"),
        ],
    )
    def test_plan_needs_no_board(self, halvexctl, mode, type_, period, step, loops, resulting, note):
        r = halvexctl("--json", "pattern", "plan", mode, type_, period, sim_bus="none")
        assert r.code == 0, r.err
        plan = r.json()
        assert (plan["step_code"], plan["loop_count"], plan["resulting_period"], plan["note"]) == (
            step, loops, resulting, note)

    def test_plan_for_a_person(self, halvexctl):
        r = halvexctl("pattern", "plan", "0", "0", "1000")
        assert r.out.splitlines() == ["step code  5", "loop count 48", "period     1000"]

    def test_load_reports_the_time_the_wire_takes(self, halvexctl, tmp_path):
        pattern = tmp_path / "pattern.bin"
        pattern.write_bytes(bytes(range(33)))
        r = halvexctl("--json", "pattern", "load", "0", str(pattern))
        assert r.code == 0, r.err
        result = r.json()
        assert result["bytes"] == 33
        # Chunks of 16, 16 and 1 bytes, each behind an 8-byte header and
        # answered by one byte, at 38400 baud, plus 2 ms latency per answer.
        assert result["expected_seconds"] == pytest.approx((25 + 25 + 10) * 10 / 38400 + 3 * 0.002, rel=1e-4)

    def test_load_can_set_the_clock_and_start_the_run(self, halvexctl, tmp_path):
        pattern = tmp_path / "pattern.bin"
        pattern.write_bytes(bytes(range(64)))
        r = halvexctl("--json", "pattern", "load", "0", str(pattern), "--clock", "0,0,1000", "--run", "0,64,0")
        assert r.code == 0, r.err
        result = r.json()
        assert (result["step_code"], result["loop_count"], result["started"]) == (5, 48, True)
        assert result["status"] == 64  # the simulated board raises DSR while it runs
        r = halvexctl("pattern", "load", "0", str(pattern), "--run", "0,1")
        assert r.code == 2 and "--run" in r.err

    def test_a_run_the_board_does_not_start_fails(self, halvexctl):
        r = halvexctl("pattern", "run", "0", "0", "1", "1")  # nothing loaded on a fresh board
        assert r.code == 1
        assert "DioPGOut got no confirmation that the generator started" in r.err

    def test_status_and_stop(self, halvexctl):
        assert halvexctl("--json", "pattern", "status", "0").json()["status"] == 0
        assert halvexctl("pattern", "stop", "0").code == 0


def _fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return tmp_path / "fifo"


class TestArguments:
    @pytest.mark.parametrize(
        "args, message",
        [
            (["info", "128"], "ID: '128' is out of range: 0 to 127"),
            (["info", "x"], "ID: 'x' is not a number"),
            (["info"], "ID is required"),
            (["write", "0", "main", "300", "1"], "VALUE: '300' is out of range: 0 to 255"),
            (["write", "0", "main", "1"], "a write to the main pair takes 2 values, not 1"),
            (["write", "0", "12", "0x1000"], "VALUE: '0x1000' is out of range: 0 to 4095"),
            (["dir", "0", "a", "1", "2"], "the direction of the port A takes 1 value, not 2"),
            (["read", "0", "c"], "PORT: 'c' is not a port: main, a, b or 12"),
            (["pattern", "plan", "0", "0", "70000"], "PERIOD: '70000' is out of range: 0 to 65535"),
            (["pattern", "run", "0", "1", "2"], "WORD"),
            (["option", "0"] + ["1"] * 16, "BYTES: at most 15 bytes follow the option letter, not 16"),
            (["option", "0", "--reply", "16"], "--reply: '16' is out of range: 0 to 15"),
            (["frobnicate"], "'frobnicate' is not a command"),
            ([], "halvexctl: a command is required"),
            (["pattern", "frob"], "halvexctl: 'frob' is not a pattern command"),
            (["info", "-5"], "halvexctl: ID: '-5' is out of range: 0 to 127"),
            (["write", "0", "a", "-0x1"], "VALUE: '-0x1' is out of range: 0 to 255"),
            (["info", "0", "extra"], "halvexctl: The following argument was not expected: extra"),
        ],
    )
    def test_bad_arguments_are_named_and_exit_with_2(self, halvexctl, args, message):
        r = halvexctl(*args)
        assert r.code == 2
        assert message in r.err
        assert "Traceback" not in r.err and "terminate" not in r.err

    @pytest.mark.parametrize(
        "make, message",
        [
            (lambda t: t / "big.bin", "'{}' holds more than 65535 bytes; a pattern holds at most 65535"),
            (lambda t: "/dev/zero", "'{}' holds more than 65535 bytes; a pattern holds at most 65535"),
            (lambda t: t / "missing.bin", "cannot read '{}': No such file or directory"),
            (lambda t: t, "'{}' is a directory, not a file of pattern bytes"),
            (_fifo, "'{}' is a FIFO; give its bytes on standard input with -"),
            (lambda t: "/proc/self/mem", "cannot read '{}': Input/output error"),
        ],
        ids=["65536 bytes", "endless", "missing", "directory", "fifo", "unreadable"],
    )
    def test_pattern_files_that_cannot_be_loaded(self, halvexctl, tmp_path, make, message):
        (tmp_path / "big.bin").write_bytes(bytes(65536))
        path = make(tmp_path)
        # An endless or huge file is read only up to the limit: quickly, and in little memory.
        r = halvexctl("pattern", "load", "0", str(path), timeout=20, memory_limit=1 << 30)
        assert (r.code, r.err.strip()) == (2, "halvexctl: FILE: " + message.format(path))

    def test_a_pattern_from_standard_input(self, halvexctl):
        r = halvexctl("--json", "pattern", "load", "0", "-", input=bytes(range(40)))
        assert r.code == 0, r.err
        assert r.json()["bytes"] == 40
        r = halvexctl("pattern", "load", "0", "-", input=bytes(70000), timeout=20)
        assert (r.code, r.err.strip()) == (
            2, "halvexctl: FILE: standard input holds more than 65535 bytes; a pattern holds at most 65535")

    @pytest.mark.parametrize(
        "command",
        [["scan"], ["info"], ["read"], ["write"], ["dir"], ["pattern"], ["pattern", "plan"], ["pattern", "load"],
         ["pattern", "run"], ["pattern", "stop"], ["pattern", "status"], ["pattern", "clock"], ["sram"], ["regs"],
         ["option"], ["reset"], ["doctor"]],
    )
    def test_every_command_has_help(self, halvexctl, command):
        r = halvexctl(*command, "--help")
        assert r.code == 0
        assert ("Usage: halvexctl " + " ".join(command)) in r.out


class TestConventions:
    def test_bare_halvexctl_lists_the_commands(self, halvexctl):
        r = halvexctl()
        assert r.code == 2
        assert "Subcommands:" in r.out and "scan" in r.out

    def test_version_names_the_library_and_its_driver(self, halvexctl):
        r = halvexctl("--version")
        assert r.code == 0
        assert r.out.startswith("halvexctl ")
        assert ", driver sim," in r.out  # the tests run on the simulator's library
        v = halvexctl("--version", "--json").json()
        assert v["driver"] == "sim" and v["library"] == v["halvexctl"]
        assert v["library_path"].endswith("sim/libhalvex.so.1")

    @pytest.mark.parametrize(
        "args", [["--json", "info", "0"], ["info", "--json", "0"], ["info", "0", "--json"]])
    def test_json_anywhere_on_the_line(self, halvexctl, args):
        r = halvexctl(*args)
        assert r.code == 0 and r.json()["id"] == 0

    @pytest.mark.parametrize(
        "args, code, kind",
        [
            (["info", "x"], 2, "usage"),
            ([], 2, "usage"),
            (["frob"], 2, "usage"),
            (["info", "7"], 3, "not_found"),
            (["-c", "info 0; info 7"], 3, "not_found"),
        ],
    )
    def test_every_failure_is_json_with_the_same_exit_status(self, halvexctl, args, code, kind):
        r = halvexctl("--json", *args)
        assert r.code == code
        error = r.out.strip().splitlines()[-1]
        assert '"error"' in error
        import json
        assert json.loads(error)["error"]["kind"] == kind
        assert json.loads(error)["error"]["exit_status"] == code
        assert r.err.startswith("halvexctl: ")

    def test_long_arguments_are_cut_in_messages(self, halvexctl):
        long = "9" * 300
        for args in (["info", long], ["read", "0", "x" * 300], ["info", "0", "y" * 300], ["f" * 300]):
            r = halvexctl(*args)
            assert r.code == 2
            assert all(len(word) <= 84 for word in r.err.split()), r.err


class TestBatch:
    def test_a_write_is_read_back_in_the_same_run(self, halvexctl):
        r = halvexctl("-c", "dir 0 main 0xff 0xff; write 0 main 0x55 0xaa; read 0 main")
        assert r.code == 0, r.err
        assert r.out.splitlines() == [
            "main pair direction set: 0xFF 0xFF", "main pair written: 0x55 0xAA", "main pair: 0x55 0xAA"]

    def test_commands_from_standard_input_and_from_a_file(self, halvexctl, tmp_path):
        text = "# port A drives its pins\ndir 0 a 0xff\nwrite 0 a 0x3c\n\n  read 0 a  # read back\n"
        r = halvexctl("-f", "-", input=text.encode())
        assert (r.code, r.out.splitlines()[-1]) == (0, "port A: 0x3C"), r.err
        script = tmp_path / "batch.txt"
        script.write_text(text)
        r = halvexctl("--json", "-f", str(script))
        assert r.code == 0
        assert [json_line["values"] for json_line in map(__import__("json").loads, r.out.splitlines())] == [
            [255], [0x3C], [0x3C]]

    def test_the_first_failure_stops_the_batch_and_gives_the_status(self, halvexctl):
        r = halvexctl("-c", "info 0; info 9; info 1")
        assert r.code == 3
        assert "board 1" not in r.out and "board 0" in r.out

    def test_keep_going_runs_every_command_and_keeps_the_first_failure(self, halvexctl):
        r = halvexctl("--keep-going", "-c", "read 0 x; info 9; info 1")
        assert r.code == 2
        assert "board 1" in r.out and "board 9 was not found" in r.err

    def test_each_board_is_opened_once(self, halvexctl):
        # The fault strikes the fifth request after an open: DioOpen's, info's
        # two, read a's, then read b's, but only if the board stayed open.
        r = halvexctl("-c", "info 0; read 0 a; read 0 b", sim_bus="board:0,drop=5")
        assert r.code == 1
        assert r.err.strip() == "halvexctl: board 0 did not answer DioReadB"

    @pytest.mark.parametrize(
        "args, message",
        [
            (["-c", "info 0 'x"], "a quote (') is not closed"),
            (["-c", "info 0", "info"], "a batch takes no command beside -c or -f"),
            (["-f", "/nonexistent/batch"], "-f: cannot read"),
            (["-c"], "-c needs an argument"),
        ],
    )
    def test_bad_batches(self, halvexctl, args, message):
        r = halvexctl(*args)
        assert r.code == 2 and message in r.err

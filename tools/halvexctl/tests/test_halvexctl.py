"""halvexctl on the simulated boards: what a person sees, what a script
gets with --json, and the exit status."""

import json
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
            (["read", "0", "main", "--long"], "main pair: pins low 0x01, pins high 0x02, direction low 0x00", None),
            (["read", "0", "b", "--long"], "port B: pins 0x04, direction 0x00, latch 0x00", None),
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
            (["write", "0", "main", "1", "2", "3", "4", "--long"],
             "main pair written: latch low 0x01, latch high 0x02, direction low 0x03, direction high 0x04"),
            (["level", "set", "0", "a", "0xff", "0"], "port A levels set: watched 0xFF, target 0x00"),
            (["level", "clear", "0", "main", "1", "2"], "main pair caught bits cleared: 0x01 0x02"),
            (["level", "mode", "0", "0xff", "0"], "main pair level mode set: latching low 0xFF, latching high 0x00"),
            (["io", "0", "0x20"], "I/O 0x20: 0x10"),  # the simulated board's modem lines: CTS
            (["status-byte", "0", "0x5a"], "status byte 0x5A sent to board 0 (no answer is awaited)"),
            (["pattern", "clear", "0"],
             "pattern status of board 0 cleared (a done or stopped generator is idle again)"),
            (["bootloader", "0", "ABCDEFG", "--yes"], "boot loader of board 0 started"),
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
        assert r.out.splitlines() == [
            "step code  5 (the encoding's step, 0 to 255)", "loop count 48 (loops of the board's timer)",
            "period     1000 µs a step"]
        assert halvexctl("--json", "pattern", "plan", "0", "0", "1000").json()["period_unit"] == "us"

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

    def test_status_names_the_line_and_the_state(self, halvexctl, tmp_path):
        pattern = tmp_path / "pattern.bin"
        pattern.write_bytes(bytes(64))
        r = halvexctl("-c", "pattern load 0 %s --clock 0,0,1000 --run 0,64,0; pattern status 0; pattern stop 0; "
                      "pattern status 0; pattern clear 0; pattern status 0" % pattern)
        assert r.code == 0, r.err
        assert [line for line in r.out.splitlines() if line.startswith("pattern status ") and "cleared" not in line] == [
            "pattern status 64 (status line: DSR; the simulated board: running)",
            "pattern status 32 (status line: DCD; the simulated board: stopped)",
            "pattern status 0 (status line: none; the simulated board: idle)"]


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
            (["bootloader", "0", "ABCDEFG"], "add --yes to start it"),
            (["bootloader", "0", "ABC", "--yes"], "exactly 7 bytes of text, not 3"),
            (["set", "0", "a.8=1"], "'8' is out of range: 0 to 7"),
            (["set", "0", "c.1=1"], "'c.1=1' names no port: main, a or b"),
            (["set", "0", "a.1=2"], "'a.1=2' sets a pin to 0 or 1 only"),
            (["set", "0", "a1"], "'a1' is not PORT.BIT=VALUE, such as a.3=1"),
            (["level", "set", "0", "main", "1", "2"],
             "the levels of the main pair takes 4 values (watched low, watched high, target low, target high), not 2"),
            (["watch", "0", "12"], "watch takes main, a and b"),
            (["watch", "0", "--rate", "0"], "'0' is out of range: 1 to 1000"),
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
        [["scan"], ["info"], ["read"], ["write"], ["dir"], ["set"], ["status"], ["watch"], ["level"],
         ["level", "set"], ["level", "read"], ["level", "clear"], ["level", "mode"], ["pattern"], ["pattern", "plan"],
         ["pattern", "load"], ["pattern", "run"], ["pattern", "stop"], ["pattern", "status"], ["pattern", "clock"],
         ["pattern", "clear"], ["sram"], ["regs"], ["io"], ["status-byte"], ["bootloader"], ["option"], ["reset"],
         ["doctor"]],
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

    @pytest.mark.parametrize(
        "what, args, key, text",
        [
            ("an argument, in the error", [b"info", b"0\xff1"], ("error", "message"), "ID: '0\ufffd1' is not a number"),
            ("a trace file's text", [b"trace", b"show", b"bad.trace"], ("library",), "1.0.0\ufffd\ufffd"),
        ],
    )
    def test_bytes_that_are_not_utf8_come_as_the_replacement_character(self, halvexctl, tmp_path, monkeypatch,
                                                                       what, args, key, text):
        (tmp_path / "bad.trace").write_bytes(b"halvex-trace 1 halvex 1.0.0\xc3\xff\n")
        monkeypatch.chdir(tmp_path)
        r = halvexctl("--json", *map(os.fsdecode, args))
        document = json.loads(r.stdout.decode("utf-8"))  # strict: the whole output is UTF-8
        for k in key:
            document = document[k]
        assert document == text, what

    def test_measured_numbers_keep_six_digits_and_whole_ones_are_integers(self, halvexctl, tmp_path):
        (tmp_path / "pattern.bin").write_bytes(bytes(64))
        load = halvexctl("--json", "pattern", "load", "0", str(tmp_path / "pattern.bin")).json()
        assert load["expected_seconds"] == 0.0340417
        summary = json.loads(halvexctl("--json", "watch", "0", "a", "-n", "1", "-r", "200").out.splitlines()[-1])
        rates = summary["summary"]["rate_asked"], summary["summary"]["rate_reached"]  # one poll reaches no rate
        assert rates == (200, 0) and all(type(rate) is int for rate in rates)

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


class TestPins:
    def test_set_changes_the_named_pins_and_keeps_the_others(self, halvexctl):
        r = halvexctl("--json", "-c", "dir 0 a 0xff; write 0 a 0x81; set 0 a.3=1 a.0=0 main.9=1; read 0 a --long")
        assert r.code == 0, r.err
        results = [__import__("json").loads(line) for line in r.out.splitlines()]
        assert results[2]["ports"]["a"] == {"latch_before": 0x81, "latch": 0x88, "inputs": []}
        assert results[2]["ports"]["main"]["latch"] == 0x200
        assert results[2]["ports"]["main"]["inputs"] == [9]
        assert results[3]["fields"] == {"pins": 0x88, "direction": 0xFF, "latch": 0x88}

    def test_set_tells_of_a_pin_that_is_an_input(self, halvexctl):
        r = halvexctl("set", "0", "b.2=1")
        assert r.out.splitlines() == [
            "port B latch: 0x00 -> 0x04",
            "note: b.2 is an input: its latch is set, and the pin shows what the outside holds until it is an output"]

    def test_status_shows_every_port_by_name_and_bit(self, halvexctl):
        bus = "board:0,inputs=0x81.0x42.0x24.0x18"
        r = halvexctl("-c", "dir 0 a 0x0f; write 0 a 0x05; level set 0 b 0x10 0x10; status 0", sim_bus=bus)
        assert r.code == 0, r.err
        rows = {line.split()[0] + (" " + line.split()[1] if line.startswith("main") else ""): line.split()[-5:]
                for line in r.out.splitlines() if line.startswith(("main ", "A ", "B "))}
        assert rows["main low"] == ["10000001", "00000000", "00000000", "00000000", "00000000"]
        assert rows["A"] == ["00100101", "00001111", "00000101", "00000000", "00000000"]
        assert rows["B"] == ["00011000", "00000000", "00000000", "00010000", "00010000"]
        j = halvexctl("--json", "read", "0", "all", sim_bus=bus).json()
        assert j["ports"]["main_high"] == {"pins": 0x42, "direction": 0, "latch": 0, "caught": 0, "at_level": 0}

    def test_long_forms_are_labelled_in_json_and_help(self, halvexctl):
        r = halvexctl("--json", "read", "0", "main", "--long", sim_bus="board:0,inputs=1.2.3.4")
        assert list(r.json()["fields"]) == [
            "pins_low", "pins_high", "direction_low", "latch_low", "direction_high", "latch_high"]
        assert "pins low, pins high, direction low, latch low, direction high, latch high" in halvexctl(
            "read", "--help").out
        assert "latch low, latch high, direction low, direction high" in halvexctl("write", "--help").out
        assert halvexctl("--json", "level", "read", "0", "main").json()["fields"] == {
            "caught_low": 0, "caught_high": 0, "at_level_low": 0, "at_level_high": 0}


class TestWatch:
    def test_prints_each_change_of_pins_and_caught_bits(self, halvexctl, tmp_path):
        pattern = tmp_path / "steps.bin"
        pattern.write_bytes(bytes([1, 2, 4, 8]))
        # The generator steps port B's latch every 5 ms of the board's clock.
        r = halvexctl("-c", "dir 0 b 0xff; level set 0 b 0x08 0x08; "
                      "pattern load 0 %s --clock 0,0,5000 --run 0,4,1; watch 0 b -n 12 -r 1000" % pattern)
        assert r.code == 0, r.err
        events = [line.split(" ", 1)[1] for line in r.out.splitlines() if line[:2].isdigit()]
        assert "b pins 0x08 (was 0x04, rose 3, fell 2)" in events
        assert "b caught 0x08 (was 0x00, rose 3)" in events
        assert r.out.splitlines()[-1].startswith("12 polls in ")
        assert "polls a second reached of the 1000 asked" in r.out

    def test_json_gives_one_object_a_line_and_a_summary(self, halvexctl):
        r = halvexctl("--json", "watch", "0", "a", "main", "-n", "3", "-r", "200")
        lines = [__import__("json").loads(line) for line in r.out.splitlines()]
        assert [(e["port"], e["what"]) for e in lines[:4]] == [
            ("a", "pins"), ("a", "caught"), ("main", "pins"), ("main", "caught")]
        assert lines[0]["time"].endswith("Z") and lines[0]["was"] is None
        assert lines[-1]["summary"]["polls"] == 3 and lines[-1]["summary"]["rate_asked"] == 200

    def test_ctrl_c_ends_it_cleanly_with_a_count(self, halvexctl_process):
        import signal, time
        process = halvexctl_process("watch", "0", "a", "-r", "50", sim_bus="timing")
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=10)
        assert process.returncode == 0, err
        summary = out.splitlines()[-1]
        assert " polls in " in summary and summary.endswith("(stopped by Ctrl-C)")


class TestOption:
    def test_a_reply_longer_than_the_board_sends_is_told(self, halvexctl):
        # The simulated firmware echoes the two bytes: a third is never sent.
        r = halvexctl("option", "0", "1", "2", "--reply", "3")
        assert r.code == 1
        assert r.err.strip().splitlines()[0] == (
            "halvexctl: board 0 did not answer DioOption: no answer, or a reply shorter than the 3 bytes asked for "
            "(check --reply against what the firmware sends)")

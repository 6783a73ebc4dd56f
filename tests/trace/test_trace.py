"""The wire trace (HALVEX_TRACE) of programs on the simulator build."""

import json
import os
import re
import shutil
import subprocess
import time

import pytest

DEMO = os.environ.get("HALVEX_DEMO", "")
PROBE = os.environ.get("HALVEX_TRACE_PROBE", "")
SIM_DIR = os.environ.get("HALVEX_SIM_DIR", "")

pytestmark = pytest.mark.skipif(not (DEMO and SIM_DIR), reason="needs the demo and the simulator build")

OPERATION = re.compile(r"^\d+\.\d{6}   (FT_\w+)( \S+)* -> \d+( .*)? \+\d+us$")
ENTER = re.compile(r"^\d+\.\d{6} > (Dio\w+|\(unload\))\((.*)\)$|^\d+\.\d{6} > \(unload\)$")
LEAVE = re.compile(r"^\d+\.\d{6} < (Dio\w+ = -?\d+|\(unload\))$")


def run(program, env_extra, check=True, args=()):
    env = dict(os.environ, LD_LIBRARY_PATH=SIM_DIR)
    env.pop("HALVEX_TRACE", None)
    env.pop("HALVEX_SIM", None)
    env.update(env_extra)
    result = subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=60)
    if check:
        assert result.returncode == 0, result.stdout + result.stderr
    return result


def results(stdout):
    """The demo's call lines with their results, without the header."""
    return [line for line in stdout.splitlines() if line.startswith("  Dio")]


@pytest.fixture(scope="module")
def demo_trace(tmp_path_factory):
    path = tmp_path_factory.mktemp("trace") / "demo.trace"
    out = run(DEMO, {"HALVEX_TRACE": str(path)})
    return path, out


def test_the_first_line_names_the_format_and_the_library_version(demo_trace):
    path, _ = demo_trace
    first = path.read_text().splitlines()[0]
    assert re.fullmatch(r"halvex-trace 1 halvex \d+\.\d+\.\d+", first)


def test_every_line_is_an_entry_point_its_result_or_an_operation(demo_trace):
    path, _ = demo_trace
    lines = path.read_text().splitlines()[1:]
    depth = 0
    for number, line in enumerate(lines, start=2):
        if ENTER.match(line):
            assert depth == 0, f"line {number} opens an entry point inside another: {line}"
            depth = 1
        elif LEAVE.match(line):
            assert depth == 1, f"line {number} closes what was not opened: {line}"
            depth = 0
        else:
            assert OPERATION.match(line), f"line {number} is malformed: {line!r}"
            assert depth == 1, f"line {number} is an operation outside an entry point: {line}"
    assert depth == 0


def test_the_demo_traced_gives_what_it_gives_untraced(demo_trace):
    _, traced = demo_trace
    plain = run(DEMO, {})
    assert results(traced.stdout) == results(plain.stdout)
    assert len(results(plain.stdout)) == 90
    assert traced.stderr == ""


def test_an_entry_point_stands_above_its_operations(demo_trace):
    path, _ = demo_trace
    text = path.read_text()
    # DioWriteA(0, 0x3C): port A's write letter Q and the value, then the
    # acknowledgement.
    match = re.search(
        r"> DioWriteA\(0, 0x3c\)\n"
        r"\S+   FT_Write h=0x[0-9a-f]+ n=2 \[51 3c\] -> 0 written=2 \+\d+us\n"
        r"\S+   FT_Read h=0x[0-9a-f]+ n=1 -> 0 read=1 \[[0-9a-f]{2}\] \+\d+us\n"
        r"\S+ < DioWriteA = 1\n",
        text,
    )
    assert match, "DioWriteA(0, 0x3C) and its write and read not found"
    # Every entry point the demo calls is there, each opened and closed: its
    # 90 reported calls and the status polls of its waits.
    opened = re.findall(r"^\S+ > (Dio\w+)\(", text, re.M)
    closed = re.findall(r"^\S+ < (Dio\w+) = -?\d+$", text, re.M)
    assert opened == closed and len(opened) > 90


def test_a_trace_survives_a_crash_up_to_the_last_completed_entry_point(tmp_path):
    path = tmp_path / "crash.trace"
    result = run(PROBE, {"HALVEX_TRACE": str(path)}, check=False, args=("0x55", "crash"))
    assert result.returncode != 0
    lines = path.read_text().splitlines()
    assert lines[-1].endswith("< DioWriteA = 1"), lines[-3:]
    assert any("FT_Write" in line and "[51 55]" in line for line in lines)


def test_a_trace_file_that_cannot_be_opened_is_reported_once_and_the_library_works_on(tmp_path):
    path = tmp_path / "no-such-directory" / "demo.trace"
    traced = run(DEMO, {"HALVEX_TRACE": str(path)})
    lines = traced.stderr.splitlines()
    assert len(lines) == 1, traced.stderr
    assert str(path) in lines[0] and "No such file or directory" in lines[0]
    assert results(traced.stdout) == results(run(DEMO, {}).stdout)


def test_a_dash_sends_the_trace_to_standard_error():
    traced = run(DEMO, {"HALVEX_TRACE": "-"})
    assert traced.stderr.startswith("halvex-trace 1 ")
    assert "> DioOpen(0)\n" in traced.stderr


# Replay: HALVEX_SIM=replay:PATH.


def test_the_demo_replayed_from_its_trace_gives_the_same_90_results(demo_trace):
    path, traced = demo_trace
    replayed = run(DEMO, {"HALVEX_SIM": f"replay:{path}"})
    assert replayed.stderr == ""
    assert len(results(replayed.stdout)) == 90
    assert results(replayed.stdout) == results(traced.stdout)


def test_a_replay_keeps_the_recorded_time_under_timing(tmp_path):
    # Recorded under timing, an open and a write take the wire's time; the
    # replay under timing takes it again.
    path = tmp_path / "timed.trace"
    run(PROBE, {"HALVEX_TRACE": str(path), "HALVEX_SIM": "timing"}, args=("0x3c",))
    recorded = sum(int(m) for m in re.findall(r" \+(\d+)us$", path.read_text(), re.M))
    assert recorded > 10000

    def elapsed(sim):
        start = time.monotonic()
        out = run(PROBE, {"HALVEX_SIM": sim}, args=("0x3c",))
        assert out.stderr == ""
        return time.monotonic() - start

    # A lower bound only: how fast a process starts on a loaded machine is
    # not the replay's to promise.
    assert elapsed(f"timing;replay:{path}") >= recorded / 1e6


def test_a_changed_program_stops_the_replay_at_the_line_it_departs_from(tmp_path):
    path = tmp_path / "probe.trace"
    recorded = run(PROBE, {"HALVEX_TRACE": str(path)}, args=("0x3c",))
    lines = path.read_text().splitlines()
    departs = next(n for n, line in enumerate(lines, start=1) if "FT_Write" in line and "[51 3c]" in line)

    same = run(PROBE, {"HALVEX_SIM": f"replay:{path}"}, args=("0x3c",))
    assert same.stdout == recorded.stdout and same.stderr == ""

    changed = run(PROBE, {"HALVEX_SIM": f"replay:{path}"}, args=("0x3d",))
    message = changed.stderr.splitlines()
    assert message[0] == f"halvex replay: the program departs from the trace {path} at line {departs}"
    assert re.fullmatch(r"  recorded: FT_Write h=0x[0-9a-f]+ n=2 \[51 3c\]", message[1])
    assert re.fullmatch(r"  actual:   FT_Write h=0x[0-9a-f]+ n=2 \[51 3d\]", message[2])
    assert len(message) == 4, "the departure is reported once"
    # The write and everything after it fail.
    assert changed.stdout.splitlines() == [
        "DioOpen 0",
        "DioSetDirA 1",
        "DioWriteA 0",
        "DioReadA 0 0x00",
        "DioClose 0",
    ]


def test_a_program_that_goes_on_past_the_trace_fails_from_there(tmp_path):
    path = tmp_path / "crash.trace"
    run(PROBE, {"HALVEX_TRACE": str(path)}, check=False, args=("0x3c", "crash"))
    replayed = run(PROBE, {"HALVEX_SIM": f"replay:{path}"}, args=("0x3c",))
    assert "goes on after the last operation of the trace" in replayed.stderr
    assert "actual:   FT_Write" in replayed.stderr
    assert "DioReadA 0 0x00" in replayed.stdout


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "cannot read the trace"),
        ("something else\n", "is no trace of format halvex-trace 1"),
        ("halvex-trace 2 halvex 9.0.0\n", "is no trace of format halvex-trace 1"),
    ],
)
def test_a_trace_that_cannot_be_played_fails_every_operation(tmp_path, content, message):
    path = tmp_path / "bad.trace"
    if content is not None:
        path.write_text(content)
    out = run(PROBE, {"HALVEX_SIM": f"replay:{path}"}, args=("0x3c",))
    assert message in out.stderr
    assert out.stdout.splitlines()[0] == "DioOpen -3"


# halvexctl trace show.

HALVEXCTL = os.environ.get("HALVEXCTL", "")


def show(*args):
    return subprocess.run([HALVEXCTL, *args], capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(not HALVEXCTL, reason="needs halvexctl")
def test_trace_show_decodes_every_call_with_its_requests_and_replies(demo_trace):
    path, _ = demo_trace
    out = show("trace", "show", str(path))
    assert out.returncode == 0, out.stderr
    text = out.stdout
    assert re.search(r"^\s+\S+ \+\d+ us\s+DioWriteA\(0, 0x3c\) = 1\n"
                     r"    FT_Write 0x51 0x3C  'Q' port A: write: 0x3C  \[\d+ us\]\n"
                     r"    FT_Read 0x[0-9A-F]{2}  acknowledgement", text, re.M), text[:3000]
    assert "DioGetVersion(0) = 16908291 (version 01.02.00.03)" in text
    assert "FT_Read 0x01 0x02 0x00 0x03  version 01.02.00.03" in text
    assert "'b' pattern run start: first address 0, 4096 steps, 1 passes" in text
    assert "FT_Read 0x80  the run started" in text
    assert "FT_GetModemStatus  DSR: a pattern run is going on" in text
    assert "'_' pattern clock parameters: mode 0, parameter 0, type 0, step code 5, loop count 4" in text


@pytest.mark.skipif(not HALVEXCTL, reason="needs halvexctl")
def test_trace_show_json_gives_tools_every_call_and_operation(demo_trace):
    path, _ = demo_trace
    out = show("--json", "trace", "show", str(path))
    assert out.returncode == 0, out.stderr
    data = json.loads(out.stdout)
    assert data["format"] == 1
    calls = data["calls"]
    lines = path.read_text().splitlines()
    assert len(calls) == sum(1 for line in lines if " > " in line)
    write = next(c for c in calls if c["entry_point"] == "DioWriteA" and c["arguments"] == "0, 0x3c")
    assert write["result"] == 1 and write["since_previous"] >= 0
    op = write["operations"][0]
    assert op["operation"] == "FT_Write" and op["written"] == [0x51, 0x3C] and op["request"] == "Q"
    assert op["status_name"] == "FT_OK" and lines[op["line"] - 1].endswith(f"+{op['duration_us']}us")
    assert write["operations"][1]["explained"] == "acknowledgement"


@pytest.mark.skipif(not HALVEXCTL, reason="needs halvexctl")
@pytest.mark.parametrize(
    "content, message",
    [
        (None, "cannot read"),
        ("root:x:0:0\n", "is no halvex trace"),
        ("halvex-trace 2 halvex 9.0.0\n", "is a trace of format 2"),
    ],
)
def test_trace_show_refuses_what_is_no_trace_it_reads(tmp_path, content, message):
    path = tmp_path / "bad.trace"
    if content is not None:
        path.write_text(content)
    out = show("trace", "show", str(path))
    assert out.returncode == 2 and message in out.stderr, out.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make a set-user-ID program")
def test_a_program_running_with_more_rights_than_its_caller_takes_no_trace(tmp_path):
    # HALVEX_TRACE names a file to create or truncate: a set-user-ID program
    # must not do that for whoever runs it.
    program = tmp_path / "probe"
    shutil.copy(PROBE, program)
    os.chown(program, 65534, -1)  # nobody
    os.chmod(program, 0o4755)
    target = tmp_path / "victim"
    target.write_text("kept\n")
    os.chmod(target, 0o666)  # nobody could write it
    os.chmod(tmp_path, 0o777)
    result = run(str(program), {"HALVEX_TRACE": str(target)}, args=("0x3c",))
    assert "DioWriteA 1" in result.stdout
    assert target.read_text() == "kept\n" and result.stderr == ""

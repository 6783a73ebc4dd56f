"""Waveforms of the simulated boards, read back with Debian's sigrok-cli."""

import json
import os
import shutil
import subprocess

import pytest

DEMO = os.environ.get("HALVEX_DEMO", "")
SIM_DIR = os.environ.get("HALVEX_SIM_DIR", "")
HALVEXCTL = os.environ.get("HALVEXCTL", "")
SIGROK = shutil.which("sigrok-cli")

pytestmark = pytest.mark.skipif(not SIGROK, reason="sigrok-cli is not installed (tools/setup-debian.sh installs it)")

PORT_B = [f"b0_B{bit}" for bit in range(8)]


def sigrok_rows(vcd, channels, downsample=1):
    """The samples sigrok-cli reads from the file, one row of bits per sample
    (a sample a microsecond, or every `downsample` microseconds)."""
    fmt = "vcd" if downsample == 1 else f"vcd:downsample={downsample}"
    out = subprocess.run(
        [SIGROK, "-I", fmt, "-i", str(vcd), "-C", ",".join(channels), "-O", "csv"],
        capture_output=True,
        text=True,
        check=True,
        timeout=120,
    ).stdout
    header = [line for line in out.splitlines() if line.startswith("; Channels")]
    assert header, out[:500]
    rows = [line for line in out.splitlines() if line and line[0] in "01"]
    return header[0], [[int(bit) for bit in row.split(",")] for row in rows]


def byte_of(bits):
    return sum(bit << i for i, bit in enumerate(bits))


def halvexctl(*args):
    result = subprocess.run([HALVEXCTL, "--json", *args], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.skipif(not HALVEXCTL, reason="needs halvexctl")
def test_a_planned_pattern_shows_its_bytes_on_port_b_at_the_planned_times(tmp_path):
    pattern = bytes((i * 37 + 11) & 0xFF ^ (i >> 2) for i in range(64))
    source = tmp_path / "pattern.bin"
    source.write_bytes(pattern)
    vcd = tmp_path / "pattern.vcd"
    made = halvexctl("pattern", "plan", str(source), "--clock", "0,0,123", "--vcd", str(vcd))
    planned = halvexctl("pattern", "plan", "0", "0", "123")["resulting_period"]
    assert made["period_us"] == planned == 120
    assert made["length_us"] == 64 * planned

    header, rows = sigrok_rows(vcd, PORT_B)
    # Every signal of the board is there for sigrok: 32 pins, 32 directions
    # and the generator's three states.
    assert header == "; Channels (8/67): " + ", ".join(PORT_B)
    for i, expected in enumerate(pattern):
        for at in (i * planned + 1, i * planned + planned // 2, (i + 1) * planned - 1):
            assert byte_of(rows[at]) == expected, f"step {i} at {at} us"


def test_a_planned_waveform_refuses_what_it_cannot_do(tmp_path):
    if not HALVEXCTL:
        pytest.skip("needs halvexctl")
    source = tmp_path / "pattern.bin"
    source.write_bytes(b"\x01\x02")
    cases = [
        ([str(source), "--vcd", str(tmp_path / "a.vcd")], "--clock"),
        ([str(source), "--clock", "0,0,123"], "--vcd"),
        ([str(source), "--clock", "0,0,123", "--vcd", str(tmp_path / "missing" / "a.vcd")], "cannot write"),
    ]
    for args, message in cases:
        result = subprocess.run([HALVEXCTL, "pattern", "plan", *args], capture_output=True, text=True, timeout=60)
        assert result.returncode == 2, (args, result.stdout, result.stderr)
        assert message in result.stderr, (args, result.stderr)


@pytest.mark.skipif(not (DEMO and SIM_DIR and HALVEXCTL), reason="needs the demo, the simulator build and halvexctl")
def test_the_demo_waveform_holds_its_pattern_run_at_the_planned_times(tmp_path):
    vcd = tmp_path / "demo.vcd"
    env = dict(os.environ, LD_LIBRARY_PATH=SIM_DIR, HALVEX_SIM=f"vcd={vcd}")
    env.pop("HALVEX_TRACE", None)
    demo = subprocess.run([DEMO], env=env, capture_output=True, text=True, timeout=120)
    assert demo.returncode == 0, demo.stdout + demo.stderr
    assert "all 90 calls gave what the simulated boards promise" in demo.stdout

    # The demo loads 4096 bytes into board 0 and plays them once at a period
    # of 123 us asked for (DioPGOutParam(0, 0, 0, 0, 123)).
    pattern = [(i * 7 ^ i >> 8) & 0xFF for i in range(4096)]
    period = halvexctl("pattern", "plan", "0", "0", "123")["resulting_period"]
    step = 5  # microseconds a sample, so that the whole demo stays small
    channels = PORT_B + [f"b0_B{bit}_dir" for bit in range(8)] + ["b0_pg_running", "b0_pg_done"]
    _, rows = sigrok_rows(vcd, channels, downsample=step)
    running = [row[16] for row in rows]
    start = running.index(1)
    end = start + running[start:].index(0)
    assert abs((end - start) * step - 4096 * period) <= step, "the run lasts its 4096 steps"
    assert rows[end][17] == 1, "the run ends done"
    outputs = byte_of(rows[start][8:16])
    assert outputs != 0, "port B drives some pins during the run"
    for i in range(4096):
        row = rows[start + (i * period + period // 2) // step]
        assert byte_of(row[:8]) & outputs == pattern[i] & outputs, f"step {i}"


@pytest.mark.skipif(not (shutil.which("vcd2fst") and shutil.which("fst2vcd") and HALVEXCTL),
                    reason="needs GTKWave's vcd2fst and fst2vcd (package gtkwave) and halvexctl")
def test_gtkwave_reads_the_waveform_with_every_signal_and_change(tmp_path):
    # vcd2fst is GTKWave's own reader of the format; what it read comes back
    # through fst2vcd with the same signals and the same times of change.
    source = tmp_path / "pattern.bin"
    source.write_bytes(bytes(range(0, 256, 5)))
    vcd = tmp_path / "pattern.vcd"
    halvexctl("pattern", "plan", str(source), "--clock", "1,2,180", "--vcd", str(vcd))
    fst = tmp_path / "pattern.fst"
    subprocess.run(["vcd2fst", str(vcd), str(fst)], check=True, capture_output=True, timeout=60)
    back = subprocess.run(["fst2vcd", str(fst)], check=True, capture_output=True, text=True, timeout=60).stdout

    def signals(text):
        return [line.split()[4] for line in text.splitlines() if line.startswith("$var ")]

    def times(text):
        return [line for line in text.splitlines() if line.startswith("#")]

    original = vcd.read_text()
    assert signals(back) == signals(original) and len(signals(original)) == 67
    assert times(back) == times(original) and len(times(original)) > len(source.read_bytes())

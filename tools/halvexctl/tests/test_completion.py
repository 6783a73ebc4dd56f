"""Shell completion: the bash script completes commands, sub-commands,
options and ports from halvexctl's own help; the zsh script parses."""

import os
import shutil
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BASH = os.path.join(HERE, "..", "completion", "halvexctl.bash")
ZSH = os.path.join(HERE, "..", "completion", "_halvexctl")


def complete(line):
    """What bash offers for the last word of line (a trailing blank: a new word)."""
    program = os.environ["HALVEXCTL"]
    words = line.split(" ")
    script = (
        'source "%s"\n'
        'COMP_WORDS=(%s)\n'
        "COMP_CWORD=%d\n"
        "_halvexctl\n"
        'printf "%%s\\n" "${COMPREPLY[@]}"\n'
    ) % (BASH, " ".join("'%s'" % w for w in [program] + words), len(words))
    env = dict(os.environ, LD_LIBRARY_PATH=os.environ["HALVEX_SIM_DIR"])
    done = subprocess.run(["bash", "-c", script], env=env, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return sorted(filter(None, done.stdout.splitlines()))


@pytest.mark.parametrize(
    "line, offered",
    [
        ("s", ["scan", "set", "sram", "status", "status-byte"]),
        ("pattern ", ["clear", "clock", "load", "plan", "run", "status", "stop"]),
        ("level s", ["set"]),
        ("read 0 ", ["12", "a", "all", "b", "main"]),
        ("scan --", ["--from", "--help", "--search", "--to", "--verbose"]),
        ("--json watch 0 --r", ["--rate"]),
        ("-c batch --k", ["--keep-going"]),
    ],
)
def test_bash_completes_from_the_help(halvexctl, line, offered):
    assert complete(line) == offered


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_the_zsh_script_parses():
    assert subprocess.run(["zsh", "-n", ZSH]).returncode == 0

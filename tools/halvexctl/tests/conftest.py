"""halvexctl runs on the simulated bus: HALVEXCTL names the program and
HALVEX_SIM_DIR the directory of the simulator's libhalvex.so.1."""

import json
import os
import resource
import subprocess
from typing import NamedTuple, Optional

import pytest


class Result(NamedTuple):
    code: int
    out: str
    err: str
    stdout: bytes  # out as the program wrote it


    def json(self):
        return json.loads(self.out)


@pytest.fixture(scope="session")
def halvexctl():
    program = os.environ.get("HALVEXCTL")
    sim = os.environ.get("HALVEX_SIM_DIR")
    if not program or not sim:
        pytest.fail("set HALVEXCTL to the program and HALVEX_SIM_DIR to the simulator's library directory")

    def run(*args: str, sim_bus: Optional[str] = None, stdin=None, input=None, timeout: float = 60,
            memory_limit: Optional[int] = None) -> Result:
        env = dict(os.environ, LD_LIBRARY_PATH=sim)
        env.pop("HALVEX_SIM", None)
        if sim_bus is not None:
            env["HALVEX_SIM"] = sim_bus

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

        done = subprocess.run([program, *args], env=env, capture_output=True, timeout=timeout, stdin=stdin,
                              input=input, preexec_fn=limit_memory if memory_limit else None)
        return Result(done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"),
                      done.stdout)

    return run


@pytest.fixture(scope="session")
def halvexctl_process():
    """halvexctl started in the background on the simulated bus, for tests that signal it."""
    program = os.environ["HALVEXCTL"]
    sim = os.environ["HALVEX_SIM_DIR"]

    def start(*args: str, sim_bus: Optional[str] = None) -> subprocess.Popen:
        env = dict(os.environ, LD_LIBRARY_PATH=sim)
        env.pop("HALVEX_SIM", None)
        if sim_bus is not None:
            env["HALVEX_SIM"] = sim_bus
        return subprocess.Popen([program, *args], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    return start

"""The tests run on the simulated boards: HALVEX_LIBRARY names a libhalvex
built with the simulator (tools/test-stages/70-python.sh builds one). By
default the simulated bus holds boards 0 and 1."""

import os

import pytest


import halvex


def pytest_report_header(config):
    lib = os.environ.get("HALVEX_LIBRARY", "(HALVEX_LIBRARY not set)")
    return "halvex package: %s\nnative library: %s" % (os.path.dirname(halvex.__file__), lib)


@pytest.fixture(autouse=True)
def every_board_closed():
    """Each test starts and ends with no board open."""
    halvex.close_all()
    yield
    halvex.close_all()


@pytest.fixture
def board():
    with halvex.Board(0) as b:
        yield b

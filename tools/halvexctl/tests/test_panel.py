"""halvexctl panel over plain HTTP, on the simulated boards: what the page's
API does, and every request that a page from elsewhere could make and the
panel must refuse."""

import http.client
import json
import os
import re
import signal
import subprocess
import time

import pytest

INPUTS = "board:0,inputs=0.0.0x5A.0;board:1"


def start_panel(**extra_env):
    program = os.environ.get("HALVEXCTL")
    sim = os.environ.get("HALVEX_SIM_DIR")
    if not program or not sim:
        pytest.fail("set HALVEXCTL to the program and HALVEX_SIM_DIR to the simulator's library directory")
    if subprocess.run([program, "panel", "--help"], capture_output=True).returncode != 0:
        pytest.skip("halvexctl was built without its panel")
    env = dict(os.environ, LD_LIBRARY_PATH=sim, HALVEX_SIM=INPUTS, **extra_env)
    process = subprocess.Popen([program, "panel", "--port", "0"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    lines = []
    deadline = time.monotonic() + 20
    url = None
    while url is None and time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        found = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)", line)
        if found:
            url = found
    if url is None:
        process.kill()
        pytest.fail("the panel printed no address: " + "".join(lines) + process.stderr.read())
    return Panel(int(url.group(1)), url.group(2), process)


def stop_panel(p):
    if p.process.poll() is None:
        p.process.send_signal(signal.SIGINT)
        p.process.wait(timeout=20)


@pytest.fixture
def panel():
    p = start_panel()
    yield p
    stop_panel(p)


@pytest.fixture
def traced_panel(tmp_path):
    """The panel with the library's trace on: the trace shows every DioOpen it makes."""
    trace = tmp_path / "panel.trace"
    p = start_panel(HALVEX_TRACE=str(trace))
    p.trace = trace
    yield p
    stop_panel(p)


class Panel:
    def __init__(self, port, token, process):
        self.port, self.token, self.process = port, token, process
        self.origin = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None, cookie=True, host=None, origin=True, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Host": host or f"127.0.0.1:{self.port}"}
        if cookie is True:
            h["Cookie"] = f"halvex_panel={self.token}"
        elif cookie:
            h["Cookie"] = cookie
        if origin is True and method != "GET":
            h["Origin"] = self.origin
        elif isinstance(origin, str):
            h["Origin"] = origin
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        connection.request(method, path, body=body, headers=h)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        try:
            parsed = json.loads(data) if data else None
        except ValueError:
            parsed = None
        return response.status, parsed, response, data


class TestThePage:
    def test_the_first_address_moves_the_token_into_a_strict_cookie(self, panel):
        status, _, response, _ = panel.request("GET", f"/?token={panel.token}", cookie=False)
        assert status == 303 and response.getheader("Location") == "/"
        cookie = response.getheader("Set-Cookie")
        assert cookie.startswith(f"halvex_panel={panel.token};")
        assert "HttpOnly" in cookie and "SameSite=Strict" in cookie

    def test_the_page_and_its_assets_are_served_from_the_program(self, panel):
        for path, kind in [("/", "text/html"), ("/panel.js", "text/javascript"), ("/panel.css", "text/css")]:
            status, _, response, data = panel.request("GET", path)
            assert status == 200 and response.getheader("Content-Type").startswith(kind)
            assert b"http://" not in data and b"https://" not in data  # nothing from the network

    def test_boards_lists_the_simulated_boards(self, panel):
        status, body, _, _ = panel.request("GET", "/api/boards")
        assert status == 200
        assert [(b["id"], b["firmware"]) for b in body["boards"]] == [(0, "1.2.0.3"), (1, "1.2.0.3")]

    def test_the_list_opens_only_the_boards_that_answer_and_keeps_those_held(self, traced_panel):
        # Board 1 is open already; the list then opens board 0 alone, with
        # no search of the bus for the IDs that no board holds.
        traced_panel.request("GET", "/api/board/1/state")
        status, body, _, _ = traced_panel.request("GET", "/api/boards")
        assert status == 200 and [b["id"] for b in body["boards"]] == [0, 1]
        assert re.findall(r"^\S+ > DioOpen\((\d+)", traced_panel.trace.read_text(), re.M) == ["1", "0"]

    def test_state_shows_the_inputs_the_bus_holds(self, panel):
        status, body, _, _ = panel.request("GET", "/api/board/0/state")
        assert status == 200
        assert body["ports"]["a"]["pins"] == 0x5A and body["ports"]["a"]["direction"] == 0
        assert body["pattern"]["line"] == "none"

    def test_a_pin_made_an_output_and_set_reads_back_from_its_latch(self, panel):
        _, body, _, _ = panel.request("POST", "/api/board/0/pin", {"port": "a", "pin": 0, "what": "direction", "value": 1})
        assert body["ports"]["a"]["direction"] == 0x01 and body["ports"]["a"]["pins"] == 0x5A
        _, body, _, _ = panel.request("POST", "/api/board/0/pin", {"port": "a", "pin": 0, "what": "latch", "value": 1})
        assert body["ports"]["a"]["latch"] == 0x01 and body["ports"]["a"]["pins"] == 0x5B
        _, body, _, _ = panel.request("POST", "/api/board/0/pin", {"port": "main", "pin": 12, "what": "direction", "value": 1})
        assert body["ports"]["main"]["direction"] == 0x1000 and body["ports"]["a"]["latch"] == 0x01

    def test_plan_is_the_pattern_plan_rule(self, panel):
        status, body, _, _ = panel.request("GET", "/api/plan?mode=0&type=0&period=123")
        assert status == 200 and (body["step_code"], body["loop_count"], body["period"]) == (5, 4, 120)

    def test_an_upload_reaches_100_percent_and_the_run_starts(self, panel):
        status, body, _, _ = panel.request("POST", "/api/board/0/pattern", bytes(range(64)),
                                           headers={"Content-Type": "application/octet-stream"})
        assert status == 202 and body["total"] == 64
        for _ in range(100):
            _, progress, _, _ = panel.request("GET", "/api/upload")
            if not progress["running"]:
                break
            time.sleep(0.05)
        assert progress["done"] and progress["fraction"] == 1 and progress["error"] is None
        status, _, _, _ = panel.request("POST", "/api/board/0/clock", {"mode": 0, "param": 0, "type": 0, "period": 1000})
        assert status == 200
        status, body, _, _ = panel.request("POST", "/api/board/0/run", {"word1": 0, "word2": 64, "word3": 0})
        assert status == 200 and body["pattern"]["line"] == "DSR"

    def test_the_option_channel_sends_hex_and_answers_hex(self, panel):
        status, body, _, _ = panel.request("POST", "/api/board/0/option", {"request": "01 02", "reply_length": 2})
        assert status == 200 and re.fullmatch(r"(0x[0-9A-F]{2} ?){2}", body["reply"])

    def test_a_run_the_board_refuses_is_named_with_the_operation(self, panel):
        status, body, _, _ = panel.request("POST", "/api/board/0/run", {"word1": 0, "word2": 64, "word3": 0})
        assert status == 502  # no clock parameters yet: the board refuses
        assert body["error"]["operation"] == "DioPGOut" and "board 0" in body["error"]["message"]

    def test_a_board_that_is_not_there_is_named_with_what_to_check(self, panel):
        status, body, _, _ = panel.request("GET", "/api/board/7/state")
        assert status == 502
        error = body["error"]
        assert error["board"] == 7 and error["operation"] == "DioOpen" and "doctor" in error["check"]

    def test_ctrl_c_closes_the_boards_and_ends_the_run(self, panel):
        panel.request("GET", "/api/board/0/state")
        panel.process.send_signal(signal.SIGINT)
        assert panel.process.wait(timeout=20) == 0
        assert "boards closed" in panel.process.stdout.read()


class TestRefusals:
    @pytest.mark.parametrize(
        "case, kwargs",
        [
            ("no token", {"cookie": False}),
            ("a wrong token", {"cookie": "halvex_panel=" + "0" * 64}),
            ("the token in the address of an API call", {"cookie": False, "path_token": True}),
            ("a foreign Host (DNS rebinding)", {"host": "attacker.example"}),
            ("a foreign Host with the right port", {"host": "attacker.example:{port}"}),
        ],
    )
    def test_requests_without_the_token_or_at_another_host_get_403(self, panel, case, kwargs):
        path = "/api/board/0/state"
        if kwargs.pop("path_token", False):
            path += f"?token={panel.token}"
        if "host" in kwargs:
            kwargs["host"] = kwargs["host"].format(port=panel.port)
        status, body, _, _ = panel.request("GET", path, **kwargs)
        assert status == 403, case
        assert body["error"]["message"]

    @pytest.mark.parametrize("origin", [None, "http://attacker.example", "null", "http://127.0.0.1:1"])
    def test_a_change_without_the_panels_own_origin_gets_403_and_changes_nothing(self, panel, origin):
        status, _, _, _ = panel.request("POST", "/api/board/0/pin",
                                        {"port": "a", "pin": 7, "what": "direction", "value": 1},
                                        origin=origin if origin else False)
        assert status == 403
        _, body, _, _ = panel.request("GET", "/api/board/0/state")
        assert body["ports"]["a"]["direction"] == 0

    def test_a_get_never_changes_a_board(self, panel):
        status, _, _, _ = panel.request("GET", "/api/board/0/pin?port=a&pin=7&what=direction&value=1")
        assert status == 404
        _, body, _, _ = panel.request("GET", "/api/board/0/state")
        assert body["ports"]["a"]["direction"] == 0

    def test_an_oversized_pattern_gets_413(self, panel):
        status, body, _, _ = panel.request("POST", "/api/board/0/pattern", b"\0" * 65536,
                                           headers={"Content-Type": "application/octet-stream"})
        assert status == 413

    def test_an_oversized_json_body_gets_413(self, panel):
        status, _, _, _ = panel.request("POST", "/api/board/0/option", {"request": "01" * 3000, "reply_length": 1})
        assert status == 413

    @pytest.mark.parametrize(
        "path, body",
        [
            ("/api/board/0/pin", {"port": "a", "pin": 8, "what": "latch", "value": 1}),
            ("/api/board/0/pin", {"port": "main", "pin": 16, "what": "latch", "value": 1}),
            ("/api/board/0/pin", {"port": "a", "pin": 1, "what": "latch", "value": 2}),
            ("/api/board/0/pin", {"port": "a", "pin": -1, "what": "latch", "value": 1}),
            ("/api/board/0/pin", {"port": "c", "pin": 1, "what": "latch", "value": 1}),
            ("/api/board/0/pin", {"port": "a", "pin": "1", "what": "latch", "value": 1}),
            ("/api/board/0/level", {"port": "a", "enable": 256, "target": 0}),
            ("/api/board/0/clock", {"mode": 0, "param": 0, "type": 0, "period": 65536}),
            ("/api/board/0/run", {"word1": 0, "word2": 70000, "word3": 0}),
            ("/api/board/0/option", {"request": "zz", "reply_length": 1}),
            ("/api/board/0/option", {"request": "01" * 16, "reply_length": 1}),
            ("/api/board/0/option", {"request": "01", "reply_length": 16}),
            ("/api/board/128/pin", {"port": "a", "pin": 1, "what": "latch", "value": 1}),
            ("/api/board/99999999999/pin", {"port": "a", "pin": 1, "what": "latch", "value": 1}),
        ],
    )
    def test_out_of_range_values_get_400_and_reach_no_board(self, panel, path, body):
        status, reply, _, _ = panel.request("POST", path, body)
        assert status == 400, reply
        assert "error" in reply

    def test_a_body_that_is_not_json_gets_400(self, panel):
        status, _, _, _ = panel.request("POST", "/api/board/0/run", "not json",
                                        headers={"Content-Type": "application/json"})
        assert status == 400

#!/usr/bin/env bash
# The panel's polling rate on the simulator with the wire's real timing:
# reads of every port (8 exchanges each) one after another over one
# keep-alive connection, for 5 s, as the page makes them.
#   bench/panel.sh [build-dir]      default build/dev
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
out=$(mktemp)
LD_LIBRARY_PATH="$build/sim" HALVEX_SIM='timing;board:0' "$build/tools/halvexctl/halvexctl" panel --port 0 >"$out" &
pid=$!
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do grep -q token= "$out" && break; sleep 0.1; done
python3 - "$(grep -o 'http://[^ ]*' "$out")" <<'PY'
import http.client, sys, time, urllib.parse
url = urllib.parse.urlparse(sys.argv[1])
token = urllib.parse.parse_qs(url.query)["token"][0]
c = http.client.HTTPConnection(url.hostname, url.port)
headers = {"Cookie": f"halvex_panel={token}", "Host": url.netloc}
reads, start = 0, time.monotonic()
while time.monotonic() - start < 5:
    c.request("GET", "/api/board/0/state", headers=headers)
    r = c.getresponse(); r.read()
    assert r.status == 200, r.status
    reads += 1
s = time.monotonic() - start
print(f"panel: {reads / s:.1f} reads of every port a second, {8 * reads / s:.0f} exchanges a second (timing, one board)")
PY

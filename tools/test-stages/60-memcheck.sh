#!/usr/bin/env bash
# Valgrind memcheck over the developer build: the demo on the simulated bus
# and every unit and simulator test program, each run once with all its
# cases and the environment CTest gives it. Any memory error and any definite
# or indirect leak fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${HALVEX_MEMCHECK_BUILD:-build/dev}
if [ "$build" = build/dev ]; then
  cmake --preset dev >/dev/null
  cmake --build --preset dev
fi
ctest --test-dir "$build" -N --show-only=json-v1 >"$build/memcheck-tests.json"
/usr/bin/python3 - "$build" <<'EOF'
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

build = sys.argv[1]
with open(os.path.join(build, "memcheck-tests.json")) as f:
    tests = json.load(f)["tests"]


def prop(test, name, default):
    return next((p["value"] for p in test.get("properties", []) if p["name"] == name), default)


# One run per program: a GoogleTest case's filter is dropped, so the whole
# program runs once.
runs = {}
for test in tests:
    command = test.get("command")
    labels = set(prop(test, "LABELS", []))
    if not command or not labels & {"unit", "sim"} or "slow" in labels:  # slow: bound by real time
        continue
    if any(arg.startswith("--gtest_filter") for arg in command[1:]):
        command = command[:1]
    env = tuple(prop(test, "ENVIRONMENT", []))
    cwd = prop(test, "WORKING_DIRECTORY", None)
    runs.setdefault((tuple(command), env, cwd), None)
demo = os.path.join(build, "examples", "demo")
if os.path.exists(demo) and not any(os.path.basename(c[0]) == "demo" for c, _, _ in runs):
    runs[((demo,), ("HALVEX_SIM=",), None)] = None

valgrind = ["valgrind", "--quiet", "--error-exitcode=97", "--leak-check=full",
            "--errors-for-leak-kinds=definite,indirect", "--show-leak-kinds=definite,indirect"]


def run(key):
    command, env, cwd = key
    environment = dict(os.environ)
    for item in env:
        name, _, value = item.partition("=")
        environment[name] = value
    with tempfile.NamedTemporaryFile("r", suffix=".log") as log:
        done = subprocess.run(valgrind + ["--log-file=" + log.name] + list(command), env=environment, cwd=cwd,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        return key, done.returncode, log.read(), done.stdout


failed = 0
print(f"memcheck: {len(runs)} programs")
with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    for (command, env, _), code, log, out in pool.map(run, runs):
        shown = " ".join(env + command)
        if code == 0 and not log.strip():
            print("clean:", shown)
            continue
        failed += 1
        print("FAILED:", shown, f"(exit status {code}{', memory errors' if code == 97 else ''})")
        print("\n".join(out.splitlines()[-30:]))
        print(log)
print(f"memcheck: {len(runs) - failed} clean, {failed} failed")
sys.exit(1 if failed else 0)
EOF

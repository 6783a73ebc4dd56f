#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz_api into a directory.

The input is a sequence of steps. A step that begins with a byte below 0xC0
calls entry point (byte % 60) of tests/support/entry_points.h, in the
table's order, 59 being the unload handler: an ID selector byte (below 0xA0:
ID byte % 8), then the entry point's parameters after the ID, in the order
of their declaration in include/halvex.h, each by its type: uint8_t one
byte, uint16_t two and int32_t four (little-endian); output pointers and the
boot text take none. DioPGSetData's length is a selector byte (0xF0 and up:
any length, else the length % 100) and two bytes, then, for length 0, a byte
whose low bit passes no buffer. Each of DioOption's lengths is a selector
byte (0xC0 and up: four bytes of any value follow, else the selector % 16);
an empty request (or one of a length out of range) takes a byte whose low
bit passes no buffer; with both
lengths in range, a byte follows whose low nibble 0xF makes the board answer
with (byte >> 4) bytes instead; an empty reply then takes a byte whose low
bit passes no buffer.

A step that begins with 0xC0 + n plays driver behaviour n: 0 attaches a
board (ID, second identity byte, reply seed, serial number), 2 another
device, 3 removes one, 4 fails a coming driver call (calls ahead, then 0x80 +
status or a short count), 6 queues reply bytes, 8 makes replies late or
silent, 9 switches a board's answers off or on, 10 sets the modem lines, 11
makes the listing count devices that went away.
"""
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
ATTACH, OTHER, REMOVE, FAULT, QUEUE, DRIBBLE, MUTE, MODEM, LIST_EXTRA = 0xC0, 0xC2, 0xC3, 0xC4, 0xC6, 0xC8, 0xC9, 0xCA, 0xCB


def read(path):
    with open(os.path.join(ROOT, path)) as f:
        return f.read()


# The table's order, and the value parameters of each declaration.
ORDER = re.findall(r"^\s*X\((Dio\w+),", read("tests/support/entry_points.h"), re.M)
WIDTHS = {"uint8_t": "B", "uint16_t": "H", "int32_t": "i"}
PARAMS = {}
for name, params in re.findall(r"HALVEX_CALL (Dio\w+)\(([^)]*)\)", read("include/halvex.h")):
    types = [p.split()[0] for p in params.split(",")[1:] if "*" not in p]  # values, not pointers
    PARAMS[name] = [WIDTHS[t] for t in types]
INDEX = {name: i for i, name in enumerate(ORDER)}
UNLOAD = len(ORDER)


def call(name, id_sel=3, *values):
    """A call with the given values, or made-up ones where none are given."""
    if name == "unload":
        return bytes([UNLOAD, id_sel])
    widths = PARAMS[name]
    values = list(values) + [0x12 + 0x11 * i for i in range(len(values), len(widths))]
    return bytes([INDEX[name], id_sel]) + b"".join(struct.pack("<" + w, v) for w, v in zip(widths, values))


def upload(id_sel, length, long=False, null=0):
    step = bytes([INDEX["DioPGSetData"], id_sel, 0xF0 if long else 0]) + struct.pack("<H", length)
    return step + (bytes([null]) if length == 0 else b"")


def option(id_sel, n, m, answer=0, null=0):
    def length(v):
        return bytes([v]) if 0 <= v <= 15 else bytes([0xC0]) + struct.pack("<i", v)

    in_range = 0 <= n <= 15
    step = bytes([INDEX["DioOption"], id_sel]) + length(n) + (bytes([null]) if n == 0 or not in_range else b"")
    step += length(m)
    if in_range and 0 <= m <= 15:
        step += bytes([answer])
    return step + (bytes([null]) if m == 0 else b"")


def attach(board_id, byte2=0x5A, seed=0x10, serial=1):
    return bytes([ATTACH, board_id, byte2, seed, serial])


def fault(ahead, kind):
    return bytes([FAULT, ahead, kind])


seeds = {}
# Every entry point once on an open board.
seeds["every-entry-point"] = (attach(3) + call("DioOpen") +
                              b"".join(call(n) for n in ORDER[3:] if n not in ("DioPGSetData", "DioOption")) +
                              upload(3, 20) + option(3, 2, 3) + call("DioCloseAll"))
# The search: another device, a board of another ID, the board; then a close that fails.
seeds["search"] = (bytes([OTHER, 0, 0]) + attach(7) + attach(5, 0x33) + call("DioOpen", 5) + fault(0, 0x83) +
                   call("DioClose", 5) + call("DioOpen", 5))
# Exchanges that fail every way: error, short write, silent and late replies.
seeds["failing-exchanges"] = (attach(2) + call("DioOpen", 2) + fault(0, 0x84) + call("DioRead", 2) + fault(0, 1) +
                              call("DioSetDir", 2) + fault(1, 0) + call("DioReadL", 2) + bytes([DRIBBLE, 0, 0]) +
                              call("DioReadLevel", 2) + bytes([DRIBBLE, 0, 3]) + call("DioReadL", 2) +
                              bytes([DRIBBLE, 0, 0xFF]) + call("DioReadL", 2))
# Uploads: empty, three chunks, a long one, and one whose second chunk fails.
seeds["uploads"] = (attach(1) + call("DioOpen", 1) + upload(1, 0) + upload(1, 40) + upload(1, 0x1234, long=True) +
                    fault(2, 0x85) + upload(1, 40))
# The option channel at its limits and out of them, and the calls over it.
seeds["option"] = (attach(4) + call("DioOpen", 4) + option(4, 15, 15) + option(4, 0, 0, null=1) +
                   option(4, -1, 0) + option(4, 3, 16) + option(4, 2, 4, answer=0x2F) +
                   call("DioGetSRAM", 4, 0x1234) + call("DioGetRegis", 4) + call("DioGetIO", 4) +
                   call("DioRunBTLD", 4))
# IDs out of range and on free slots; unplugging an open board; the unload handler.
seeds["ids-and-unplugging"] = (attach(0) + attach(7) + call("DioOpen", 0) + call("DioOpen", 7) +
                               call("DioWrite", 0xC0) + call("DioWrite", 0xC1) + call("DioWrite", 0xC2) +
                               bytes([INDEX["DioWrite"], 0xE0]) + struct.pack("<i", -(2**31)) + b"\x01\x02" +
                               call("DioWrite", 6) + bytes([REMOVE, 0]) + call("DioWrite", 0) +
                               call("DioPGStatus", 0) + call("DioClose", 0) + bytes([LIST_EXTRA, 2]) +
                               call("DioOpen", 0) + call("unload", 0) + call("DioCloseAll"))
# The clock of every rule: types 0 to 2 in both modes, short and long periods; type 3 at 1 and above; type 4.
seeds["clock"] = attach(5) + call("DioOpen", 5) + b"".join(
    call("DioPGOutParam", 5, mode, 0, kind, period)
    for mode in (0, 1) for kind in (0, 1, 2) for period in (20, 1000)) + b"".join(
    call("DioPGOutParam", 5, 0, 0, kind, period) for kind, period in ((3, 1), (3, 7), (4, 300)))
# The generator: status lines, a run that starts and one that does not.
seeds["pattern"] = (attach(6, seed=0x20) + call("DioOpen", 6) + bytes([MODEM, 0, 0xE0, 0, 0, 0]) +
                    call("DioPGStatus", 6) + call("DioPGOut", 6) + call("DioPGStop", 6) + call("DioPGClrStatus", 6) +
                    call("DioSetStatus", 6) + call("DioPGOutParam", 6) + fault(0, 0x81) + call("DioPGStatus", 6) +
                    bytes([MUTE, 0]) + call("DioPGOut", 6))

assert len(ORDER) == 59 and all(n in PARAMS for n in ORDER), "the table or halvex.h did not parse"
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "api")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)

#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz_api into a directory.

The input is a sequence of steps. A step that begins with a byte below 0xC0
calls entry point (byte % 60) of the harness's table, 59 being the unload
handler: an ID selector byte (below 0xA0: ID byte % 8), four value bytes, two
16-bit values, then what the entry point takes beyond those. A step that begins with 0xC0 + n plays driver
behaviour n: 0 attaches a board (ID, second identity byte, reply seed, serial
number), 2 another device, 3 removes one, 4 fails a coming driver call (calls
ahead, then 0x80 + status or a short count), 6 queues reply bytes, 8 makes
replies late or silent, 9 switches a board's answers off or on, 10 sets the
modem lines, 11 makes the listing count devices that went away.
"""
import os
import sys

ATTACH, OTHER, REMOVE, FAULT, QUEUE, DRIBBLE, MUTE, MODEM, LIST_EXTRA = 0xC0, 0xC2, 0xC3, 0xC4, 0xC6, 0xC8, 0xC9, 0xCA, 0xCB


# Bytes some entry points take after the common ones, when none are given.
EXTRA = {39: 2, 41: 2, 45: 4, 55: 4}


def call(entry, id_sel=3, values=(0x12, 0x34, 0x56, 0x78), e1=0x0123, e2=0x0456, extra=None):
    if extra is None:
        extra = bytes(EXTRA.get(entry, 0))
    return bytes([entry, id_sel, *values, e1 & 0xFF, e1 >> 8, e2 & 0xFF, e2 >> 8]) + extra


def attach(board_id, byte2=0x5A, seed=0x10, serial=1):
    return bytes([ATTACH, board_id, byte2, seed, serial])


def fault(ahead, kind):
    return bytes([FAULT, ahead, kind])


seeds = {}
# Every entry point once on an open board.
seeds["every-entry-point"] = attach(3) + call(0) + b"".join(call(i) for i in range(3, 59)) + call(2)
# The search: another device, a board of another ID, the board; then a close that fails.
seeds["search"] = (bytes([OTHER, 0, 0]) + attach(7) + attach(5, 0x33) + call(0, 5) + fault(0, 0x83) +
                   call(1, 5) + call(0, 5))
# Exchanges that fail every way: error, short write, silent and late replies.
seeds["failing-exchanges"] = (attach(2) + call(0, 2) + fault(0, 0x84) + call(7, 2) + fault(0, 1) + call(6, 2) +
                              fault(1, 0) + call(8, 2) + bytes([DRIBBLE, 0, 0]) + call(13, 2) +
                              bytes([DRIBBLE, 0, 3]) + call(8, 2) + bytes([DRIBBLE, 0, 0xFF]) + call(8, 2))
# Uploads: empty, three chunks, a long one, and one whose second chunk fails.
seeds["uploads"] = (attach(1) + call(0, 1) + call(40, 1, (0, 0, 0, 0), 0, extra=b"\x00") + call(40, 1, (0, 0, 0, 0), 40) +
                    call(40, 1, (0xF0, 0, 0, 0), 0x1234) + fault(2, 0x85) + call(40, 1, (0, 0, 0, 0), 40))
# The option channel at its limits and out of them.
seeds["option"] = (attach(4) + call(0, 4) + call(54, 4, (15, 15, 0, 0)) + call(54, 4, (0, 0, 1, 0), extra=b"\x01") +
                   call(54, 4, (0xC0, 3, 0, 0), extra=b"\xff\xff\xff\xff\x00") + call(54, 4, (3, 16 + 0xC0, 0, 0)) +
                   call(55, 4, extra=b"\x34\x12\x00\x00") + call(56, 4) + call(57, 4) + call(58, 4))
# IDs out of range and on free slots; unplugging an open board.
seeds["ids-and-unplugging"] = (attach(0) + attach(7) + call(0, 0) + call(0, 7) + call(9, 0xC0) + call(9, 0xC1) +
                               call(9, 0xC2) + call(9, 0xE0, extra=b"\x00\x00\x00\x80") + call(9, 6) +
                               bytes([REMOVE, 0]) + call(9, 0) + call(43, 0) + call(1, 0) + bytes([LIST_EXTRA, 2]) +
                               call(0, 0) + call(2))
# The generator: status lines, a run that starts and one that does not.
seeds["pattern"] = (attach(6, seed=0x20) + call(0, 6) + bytes([MODEM, 0, 0xE0, 0, 0, 0]) + call(43, 6) +
                    call(41, 6) + call(42, 6) + call(44, 6) + call(45, 6) + call(39, 6) + fault(0, 0x81) +
                    call(43, 6) + bytes([MUTE, 0]) + call(41, 6))

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "api")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)

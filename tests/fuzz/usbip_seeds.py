#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz_usbip into a directory.

An input is one mode byte (bit 0: a TCP client that starts with the
operations; the rest: the size of the pieces, less one) and the bytes the
peer sends: USB/IP messages, big-endian, as tools/virtual-board/usbip.h
describes them.
"""
import os
import struct
import sys

VERSION = 0x0111
DEVID = 1 << 16 | 2


def op(code, busid=None):
    b = struct.pack(">HHI", VERSION, code, 0)
    if busid is not None:
        b += busid.encode().ljust(32, b"\0")
    return b


def submit(seq, direction, ep, length, setup=bytes(8), data=b""):
    return struct.pack(">IIIIIIIIII", 1, seq, DEVID, direction, ep, 0, length, 0, 0, 0) + setup + data


def control_in(seq, request_type, request, value, index, length):
    return submit(seq, 1, 0, length, struct.pack("<BBHHH", request_type, request, value, index, length))


def control_out(seq, request, value, index=1):
    return submit(seq, 0, 0, 0, struct.pack("<BBHHH", 0x40, request, value, index, 0))


def unlink(seq, target):
    return struct.pack(">IIIIII", 2, seq, DEVID, 0, 0, target) + bytes(24)


# What the kernel does first, and what the library then does with board 0.
enumerate_ = (control_in(1, 0x80, 6, 0x0100, 0, 64) + control_in(2, 0x80, 6, 0x0200, 0, 9)
              + control_in(3, 0x80, 6, 0x0200, 0, 32) + control_in(4, 0x80, 6, 0x0302, 0x0409, 255)
              + submit(5, 0, 0, 0, struct.pack("<BBHHH", 0x00, 9, 1, 0, 0)))
link = (control_out(6, 0x00, 0) + control_out(7, 0x09, 2) + control_out(8, 0x03, 0xC04E)
        + control_out(9, 0x04, 8) + control_out(10, 0x02, 0) + control_out(11, 0x01, 0x0101))
identity = submit(12, 0, 2, 1, data=b"@") + submit(13, 1, 1, 512)
pending = submit(14, 1, 1, 512) + unlink(15, 14) + unlink(16, 13)
eeprom = b"".join(control_in(20 + i, 0xC0, 0x90, 0, i, 2) for i in range(4))
seeds = {
    "devlist": bytes([0x0F]) + op(0x8005),
    "import": bytes([0x1F]) + op(0x8003, "1-1") + enumerate_ + link + identity,
    "import-busy-board": bytes([0x01]) + op(0x8003, "1-2") + link + submit(30, 0, 2, 2, data=b"@@"),
    "import-unknown": bytes([0x3F]) + op(0x8003, "7-7"),
    "attached": bytes([0x40]) + enumerate_ + link + identity + pending + eeprom,
    "attached-bytewise": bytes([0x00]) + link + identity,
    "modem-status": bytes([0x7E]) + control_in(1, 0xC0, 0x05, 0, 1, 2) + control_in(2, 0xC0, 0x0A, 0, 1, 1),
}

out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/usbip"
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)

#!/usr/bin/env python3
"""Helpers of the kernel stage's tty checks (checks/60-tty.sh).

  tty.py hold LIBRARY ID           opens board ID through LIBRARY, prints
                                   "open" (or "refused N"), waits for a line on
                                   standard input, closes it
  tty.py open LIBRARY ID           DioOpen's result, printed
  tty.py unplug LIBRARY ID         opens the board and asks its version until
                                   the board is gone; prints what each call gave
  tty.py exchanges LIBRARY ID N    microseconds per DioGetVersion, over N
  tty.py latency SERIAL            the latency timer the chip of that serial
                                   number holds, asked over USB with the
                                   chip's own request (libusb, as root)
"""
import ctypes
import sys
import time


def library(path):
    lib = ctypes.CDLL(path)
    lib.DioGetVersion.restype = ctypes.c_uint32
    return lib


def hold(path, board):
    lib = library(path)
    got = lib.DioOpen(board)
    print("open" if got == board else f"refused {got}", flush=True)
    sys.stdin.readline()
    if got == board:
        lib.DioClose(board)


def unplug(path, board):
    lib = library(path)
    print("open", lib.DioOpen(board), flush=True)
    for _ in range(4):
        start = time.monotonic()
        version = lib.DioGetVersion(board)
        print(f"version {version:#010x} after {time.monotonic() - start:.3f} s", flush=True)
        if version == 0:
            break
    print("close", lib.DioClose(board))
    print("reopen", lib.DioOpen(board))


def exchanges(path, board, count):
    lib = library(path)
    if lib.DioOpen(board) != board:
        sys.exit(f"board {board} did not open")
    lib.DioGetVersion(board)
    start = time.perf_counter()
    for _ in range(count):
        if lib.DioGetVersion(board) == 0:
            sys.exit("an exchange failed")
    print(round((time.perf_counter() - start) * 1e6 / count))
    lib.DioClose(board)


def latency(serial):
    usb = ctypes.CDLL("libusb-1.0.so.0")
    usb.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
    usb.libusb_get_device_list.restype = ctypes.c_ssize_t
    usb.libusb_get_device_descriptor.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    usb.libusb_open.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    usb.libusb_close.argtypes = [ctypes.c_void_p]
    usb.libusb_get_string_descriptor_ascii.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_char_p, ctypes.c_int]
    usb.libusb_control_transfer.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8, ctypes.c_uint16,
                                            ctypes.c_uint16, ctypes.c_char_p, ctypes.c_uint16, ctypes.c_uint]
    usb.libusb_free_device_list.argtypes = [ctypes.c_void_p, ctypes.c_int]
    context = ctypes.c_void_p()
    if usb.libusb_init(ctypes.byref(context)) != 0:
        sys.exit("libusb did not start")
    devices = ctypes.POINTER(ctypes.c_void_p)()
    count = usb.libusb_get_device_list(context, ctypes.byref(devices))
    found = None
    for i in range(count):
        descriptor = ctypes.create_string_buffer(18)
        if usb.libusb_get_device_descriptor(devices[i], descriptor) != 0:
            continue
        if descriptor.raw[8:10] != b"\x03\x04":  # vendor 0403, low byte first
            continue
        handle = ctypes.c_void_p()
        if usb.libusb_open(devices[i], ctypes.byref(handle)) != 0:
            continue
        text = ctypes.create_string_buffer(64)
        n = usb.libusb_get_string_descriptor_ascii(handle, descriptor.raw[16], text, 64)
        if n > 0 and text.value.decode() == serial:
            # The chip's "get latency timer" request: vendor, device, in.
            value = ctypes.create_string_buffer(1)
            if usb.libusb_control_transfer(handle, 0xC0, 0x0A, 0, 0, value, 1, 1000) == 1:
                found = value.raw[0]
        usb.libusb_close(handle)
    usb.libusb_free_device_list(devices, 1)
    if found is None:
        sys.exit(f"no chip with serial {serial} answered")
    print(found)


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "hold":
        hold(args[0], int(args[1]))
    elif command == "open":
        print(library(args[0]).DioOpen(int(args[1])))
    elif command == "unplug":
        unplug(args[0], int(args[1]))
    elif command == "exchanges":
        exchanges(args[0], int(args[1]), int(args[2]))
    elif command == "latency":
        latency(args[0])
    else:
        sys.exit(__doc__)

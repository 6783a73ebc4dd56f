#!/usr/bin/env python3
"""Helpers of the virtual board's check group (checks/20-virtual-board.sh).

  vboard.py eeprom SERIAL        the chip's EEPROM read and decoded by libftdi:
                                 prints "VID PID manufacturer product serial"
  vboard.py ask TTY              '@' to the board through ftdi_sio's tty; prints
                                 the two reply bytes in hex
  vboard.py oversized PORT BUSID imports BUSID over TCP and sends a CMD_SUBMIT
                                 of 4 GB; prints "closed" once the server hangs up
  vboard.py timeout SERIAL       with libusb, the chip's latency timer at 255 ms and
                                 a bulk IN read that gives up after 50 ms, then one
                                 that waits: prints both results and the second's length
"""
import ctypes
import os
import select
import socket
import struct
import sys
import termios
import time


def eeprom(serial):
    ftdi = ctypes.CDLL("libftdi1.so.2")
    ftdi.ftdi_new.restype = ctypes.c_void_p
    for name in ("ftdi_usb_open_desc", "ftdi_read_eeprom", "ftdi_eeprom_decode", "ftdi_get_eeprom_value",
                 "ftdi_eeprom_get_strings", "ftdi_usb_close"):
        getattr(ftdi, name).argtypes = None
    ftdi.ftdi_get_error_string.restype = ctypes.c_char_p
    ctx = ctypes.c_void_p(ftdi.ftdi_new())
    if ftdi.ftdi_usb_open_desc(ctx, 0x0403, 0x6001, None, serial.encode()) < 0:
        sys.exit("open: " + ftdi.ftdi_get_error_string(ctx).decode())
    try:
        if ftdi.ftdi_read_eeprom(ctx) < 0:
            sys.exit("read: " + ftdi.ftdi_get_error_string(ctx).decode())
        if ftdi.ftdi_eeprom_decode(ctx, 0) < 0:
            sys.exit("decode: " + ftdi.ftdi_get_error_string(ctx).decode())
        vid, pid = ctypes.c_int(), ctypes.c_int()
        ftdi.ftdi_get_eeprom_value(ctx, 0, ctypes.byref(vid))  # VENDOR_ID
        ftdi.ftdi_get_eeprom_value(ctx, 1, ctypes.byref(pid))  # PRODUCT_ID
        texts = [ctypes.create_string_buffer(128) for _ in range(3)]
        if ftdi.ftdi_eeprom_get_strings(ctx, texts[0], 128, texts[1], 128, texts[2], 128) < 0:
            sys.exit("strings: " + ftdi.ftdi_get_error_string(ctx).decode())
        print("%04x %04x %s" % (vid.value, pid.value, " ".join(t.value.decode() for t in texts)))
    finally:
        ftdi.ftdi_usb_close(ctx)


def ask(tty):
    fd = os.open("/dev/" + tty, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0  # raw: no input, output or local processing
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    attrs[4] = attrs[5] = termios.B38400
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    termios.tcflush(fd, termios.TCIOFLUSH)
    os.write(fd, b"@")
    reply = b""
    deadline = time.monotonic() + 2
    while len(reply) < 2 and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if ready:
            reply += os.read(fd, 2 - len(reply))
    os.close(fd)
    print(reply.hex())


def oversized(port, busid):
    s = socket.create_connection(("127.0.0.1", int(port)), timeout=5)
    s.sendall(struct.pack(">HHI", 0x0111, 0x8003, 0) + busid.encode().ljust(32, b"\0"))
    reply = b""
    while len(reply) < 8 + 312:
        chunk = s.recv(4096)
        if not chunk:
            sys.exit("the server refused the import")
        reply += chunk
    status = struct.unpack(">I", reply[4:8])[0]
    if status != 0:
        sys.exit("import status %d" % status)
    devid = struct.unpack(">II", reply[8 + 288:8 + 296])
    devid = devid[0] << 16 | devid[1]
    s.sendall(struct.pack(">IIIIIIIIII", 1, 1, devid, 0, 2, 0, 0xFFFFFFFF, 0, 0, 0) + bytes(8))
    if s.recv(4096) == b"":
        print("closed")


def timeout(serial):
    usb = ctypes.CDLL("libusb-1.0.so.0")
    usb.libusb_get_device_list.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p))]
    usb.libusb_open.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
    usb.libusb_get_device_descriptor.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    for name in ("libusb_get_string_descriptor_ascii", "libusb_set_auto_detach_kernel_driver",
                 "libusb_claim_interface", "libusb_release_interface", "libusb_control_transfer",
                 "libusb_bulk_transfer", "libusb_close"):
        getattr(usb, name).argtypes = None
    ctx = ctypes.c_void_p()
    usb.libusb_init(ctypes.byref(ctx))
    devices = ctypes.POINTER(ctypes.c_void_p)()
    n = usb.libusb_get_device_list(ctx, ctypes.byref(devices))
    handle = None
    for i in range(n):
        descriptor = ctypes.create_string_buffer(18)
        usb.libusb_get_device_descriptor(devices[i], descriptor)
        vid, pid, index = struct.unpack_from("<H", descriptor.raw, 8)[0], struct.unpack_from("<H", descriptor.raw, 10)[0], descriptor.raw[16]
        if (vid, pid) != (0x0403, 0x6001):
            continue
        h = ctypes.c_void_p()
        if usb.libusb_open(devices[i], ctypes.byref(h)) != 0:
            continue
        text = ctypes.create_string_buffer(64)
        if usb.libusb_get_string_descriptor_ascii(h, index, text, 64) > 0 and text.value.decode() == serial:
            handle = h
            break
        usb.libusb_close(h)
    if handle is None:
        sys.exit("no device with serial " + serial)
    usb.libusb_set_auto_detach_kernel_driver(handle, 1)
    if usb.libusb_claim_interface(handle, 0) != 0:
        sys.exit("cannot claim the interface")
    usb.libusb_control_transfer(handle, 0x40, 0x09, 255, 1, None, 0, 1000)
    buffer = ctypes.create_string_buffer(512)
    actual = ctypes.c_int()
    first = usb.libusb_bulk_transfer(handle, 0x81, buffer, 512, ctypes.byref(actual), 50)
    second = usb.libusb_bulk_transfer(handle, 0x81, buffer, 512, ctypes.byref(actual), 2000)
    usb.libusb_control_transfer(handle, 0x40, 0x09, 16, 1, None, 0, 1000)
    usb.libusb_release_interface(handle, 0)
    usb.libusb_close(handle)
    print(first, second, actual.value)


if __name__ == "__main__":
    {"eeprom": eeprom, "ask": ask, "oversized": oversized, "timeout": timeout}[sys.argv[1]](*sys.argv[2:])

// The driver seam: the 13 D2XX operations the library calls, and nothing else.
//
// The core calls only these. Exactly one implementation is linked into each
// product: the vendor's D2XX library, the simulated bus (drivers/sim), the
// libftdi1 layer (drivers/ftdi), the tty layer over the kernel's serial
// driver (drivers/tty), or the tests' fake driver (tests/support). Beside each
// operation: what the library passes, what it relies on, and the statuses
// the library's own drivers (drivers/ftdi, drivers/sim, drivers/tty) return
// and when.
// Every operation returns FT_OK (0) on success and another status on an
// error; the core treats every status other than FT_OK alike, so a driver
// may return any of them, and the vendor's library returns its own.
#ifndef HALVEX_DRIVER_D2XX_H
#define HALVEX_DRIVER_D2XX_H

#include <stdint.h>

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define FT_CALL __stdcall
#else
#define FT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *FT_HANDLE;     // opaque: only the driver interprets it
typedef uint32_t FT_STATUS;  // FT_OK or an error

// Statuses. A read or write that times out is no error: it returns FT_OK
// with the count of bytes that did go through.
#define FT_OK 0u
#define FT_INVALID_HANDLE 1u          // the handle is null or not open
#define FT_DEVICE_NOT_FOUND 2u        // no device at this index
#define FT_DEVICE_NOT_OPENED 3u       // the device is there but cannot be opened or claimed
#define FT_IO_ERROR 4u                // the device is gone or a USB transfer failed
#define FT_INSUFFICIENT_RESOURCES 5u  // out of memory
#define FT_INVALID_PARAMETER 6u       // a null pointer the operation needs, a flag or setting it does not know
#define FT_INVALID_BAUD_RATE 7u       // a rate the bridge cannot make

#define FT_LIST_NUMBER_ONLY 0x80000000u
#define FT_FLOW_NONE 0x0000u
#define FT_BITS_8 8u
#define FT_STOP_BITS_1 0u
#define FT_PARITY_NONE 0u

// Modem-status bits in the low byte of FT_GetModemStatus's word.
#define FT_MODEM_CTS 0x10u
#define FT_MODEM_DSR 0x20u
#define FT_MODEM_RI 0x40u
#define FT_MODEM_DCD 0x80u

// Passed: a pointer to a 32-bit count, null, FT_LIST_NUMBER_ONLY.
// Relied on: FT_OK and the count set to the number of devices that FT_Open
// can open by index.
// Errors: FT_INVALID_PARAMETER (null count, other flags);
// FT_INSUFFICIENT_RESOURCES; FT_IO_ERROR (the bus cannot be enumerated).
FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags);

// Passed: an enumeration index from 0 to count - 1 and where to put the
// handle. Relied on: FT_OK and an open handle; any other status means that no
// handle was opened. The index names the device the last FT_ListDevices
// counted there, until the next listing (the libftdi and tty layers keep the
// list, so a device plugged in or pulled out meanwhile moves no other; before
// any listing they open the device at the index now).
// Errors: FT_INVALID_PARAMETER (null handle); FT_DEVICE_NOT_FOUND (the index
// is negative or past the last device, or the listed device is gone);
// FT_DEVICE_NOT_OPENED (the device cannot be opened, or is open already);
// FT_INSUFFICIENT_RESOURCES; FT_IO_ERROR (the bus cannot be enumerated).
FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle);

// Passed: read and write time-outs in milliseconds (1000 each).
// Relied on: nothing; the status is ignored.
// Errors: FT_INVALID_HANDLE; FT_IO_ERROR (the simulator: the device is
// unplugged).
FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

// Passed: device type and USB ID words (unused), a 16-byte serial buffer, a
// 64-byte description buffer, null. Relied on: FT_OK with serial and
// description stored as NUL-terminated strings.
// The libftdi layer leaves the device type as it is. Errors:
// FT_INVALID_HANDLE; FT_IO_ERROR (the descriptors cannot be read, the device
// is unplugged).
FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial,
                                   char *description, void *unused);

// The five link settings below share their errors: FT_INVALID_HANDLE;
// FT_DEVICE_NOT_OPENED (the libftdi layer: the interface cannot be claimed,
// another program holds it; the tty layer: the tty cannot be opened or
// another process holds its lock); FT_IO_ERROR (the request to the chip failed,
// the device is unplugged); and each its own for a value it cannot set.

// Passed: the latency timer in milliseconds (2). Relied on: FT_OK to go on.
// Also: FT_INVALID_PARAMETER (the libftdi and tty layers: 0 ms); FT_IO_ERROR
// (the tty layer: neither sysfs nor the low-latency flag would take it).
FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs);

// Passed: FT_FLOW_NONE, XON 0, XOFF 0. Relied on: FT_OK to go on.
// Also: FT_INVALID_PARAMETER (the libftdi layer: any mode but FT_FLOW_NONE).
FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);

// Passed: 38400. Relied on: FT_OK to go on.
// Also: FT_INVALID_BAUD_RATE (no divisor comes near enough; the simulator:
// outside 300 to 3,000,000).
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud);

// Passed: FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE. Relied on: FT_OK to go on.
// Also: FT_INVALID_PARAMETER (a word length other than 7 or 8, stop bits
// other than 0 or 2, parity above 4).
FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);

// Raises DTR. Relied on: its status, the last of the link set-up.
FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle);

// Passed: the request bytes and their number N. Relied on: FT_OK and the
// count of bytes accepted; returns within the write time-out, with fewer than
// N after a time-out. May block up to the write time-out.
// Errors: FT_INVALID_PARAMETER (null count, null buffer with N > 0);
// FT_INVALID_HANDLE; FT_DEVICE_NOT_OPENED (the libftdi layer: the interface
// cannot be claimed); FT_IO_ERROR (the transfer failed, the device is
// unplugged).
FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written);

// Passed: a buffer of N bytes and N. Relied on: returns when N bytes have
// arrived or the read time-out has passed, with FT_OK and the count stored
// from the start of the buffer (fewer than N after a time-out). May block up
// to the read time-out.
// Errors: as FT_Write's.
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);

// Relied on: FT_OK and the modem-status bits in the low byte of the word.
// Errors: FT_INVALID_PARAMETER (null word); FT_INVALID_HANDLE;
// FT_DEVICE_NOT_OPENED (the libftdi layer: the interface cannot be claimed);
// FT_IO_ERROR (the request to the chip failed, the device is unplugged).
FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus);

// Relied on: FT_OK on success; the handle is never used again, whatever the
// status.
// Errors: FT_INVALID_HANDLE (the handle was not open: nothing is closed);
// FT_IO_ERROR (the libftdi layer: giving the interface back failed; the
// handle is closed all the same).
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif  // HALVEX_DRIVER_D2XX_H

// The driver seam: the 13 D2XX operations the library calls, and nothing else.
//
// The core calls only these. Exactly one implementation is linked into each
// product: the vendor's D2XX library, the simulated bus (drivers/sim), the
// libftdi1 layer (drivers/ftdi), or the tests' scripted driver. Beside each
// operation: what the library passes and what it relies on. Every operation
// returns FT_OK (0) on success and any other value on an error.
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

#define FT_OK 0u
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
FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags);

// Passed: an enumeration index from 0 to count - 1 and where to put the
// handle. Relied on: FT_OK and an open handle; any other status means that no
// handle was opened.
FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle);

// Passed: read and write time-outs in milliseconds (1000 each).
// Relied on: nothing; the status is ignored.
FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);

// Passed: device type and USB ID words (unused), a 16-byte serial buffer, a
// 64-byte description buffer, null. Relied on: FT_OK with serial and
// description stored as NUL-terminated strings.
FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial,
                                   char *description, void *unused);

// Passed: the latency timer in milliseconds (2). Relied on: FT_OK to go on.
FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs);

// Passed: FT_FLOW_NONE, XON 0, XOFF 0. Relied on: FT_OK to go on.
FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);

// Passed: 38400. Relied on: FT_OK to go on.
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud);

// Passed: FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE. Relied on: FT_OK to go on.
FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);

// Raises DTR. Relied on: its status, the last of the link set-up.
FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle);

// Passed: the request bytes and their number N. Relied on: FT_OK and the
// count of bytes accepted; returns within the write time-out, with fewer than
// N after a time-out. May block up to the write time-out.
FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written);

// Passed: a buffer of N bytes and N. Relied on: returns when N bytes have
// arrived or the read time-out has passed, with FT_OK and the count stored
// from the start of the buffer (fewer than N after a time-out). May block up
// to the read time-out.
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);

// Relied on: FT_OK and the modem-status bits in the low byte of the word.
FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus);

// Relied on: FT_OK on success; the handle is never used again, whatever the
// status.
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle);

#ifdef __cplusplus
}
#endif

#endif  // HALVEX_DRIVER_D2XX_H

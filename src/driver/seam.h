// How the library reaches the driver: through one table of the 13
// operations. The table starts out holding the driver linked into the
// product (a library of ours or the vendor's), so a call costs what a direct
// call costs; while HALVEX_TRACE is set, the trace layer (src/trace) puts its
// own operations in front of the driver's. No driver knows of the table.
//
// Inside the library (HALVEX_BUILDING) every FT_* call of the core goes
// through the table; the core's code names the operations as it always did.
#ifndef HALVEX_DRIVER_SEAM_H
#define HALVEX_DRIVER_SEAM_H

#include "driver/d2xx.h"

// The library's own data, declared so: code of the library then reaches it
// directly rather than through the global offset table.
#if defined(_WIN32)
#define HALVEX_HIDDEN
#else
#define HALVEX_HIDDEN __attribute__((visibility("hidden")))
#endif

namespace halvex {

struct Seam {
  FT_STATUS(FT_CALL *listDevices)(void *count, void *unused, uint32_t flags);
  FT_STATUS(FT_CALL *open)(int deviceIndex, FT_HANDLE *handle);
  FT_STATUS(FT_CALL *setTimeouts)(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
  FT_STATUS(FT_CALL *getDeviceInfo)
  (FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial, char *description, void *unused);
  FT_STATUS(FT_CALL *setLatencyTimer)(FT_HANDLE handle, uint8_t latencyMs);
  FT_STATUS(FT_CALL *setFlowControl)(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
  FT_STATUS(FT_CALL *setBaudRate)(FT_HANDLE handle, uint32_t baud);
  FT_STATUS(FT_CALL *setDataCharacteristics)(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
  FT_STATUS(FT_CALL *setDtr)(FT_HANDLE handle);
  FT_STATUS(FT_CALL *write)(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written);
  FT_STATUS(FT_CALL *read)(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);
  FT_STATUS(FT_CALL *getModemStatus)(FT_HANDLE handle, uint32_t *modemStatus);
  FT_STATUS(FT_CALL *close)(FT_HANDLE handle);
};

// The operations the core calls (src/trace/trace.cpp).
extern HALVEX_HIDDEN Seam DriverSeam;

}  // namespace halvex

#if defined(HALVEX_BUILDING) && !defined(HALVEX_SEAM_DIRECT)
#define FT_ListDevices (::halvex::DriverSeam.listDevices)
#define FT_Open (::halvex::DriverSeam.open)
#define FT_SetTimeouts (::halvex::DriverSeam.setTimeouts)
#define FT_GetDeviceInfo (::halvex::DriverSeam.getDeviceInfo)
#define FT_SetLatencyTimer (::halvex::DriverSeam.setLatencyTimer)
#define FT_SetFlowControl (::halvex::DriverSeam.setFlowControl)
#define FT_SetBaudRate (::halvex::DriverSeam.setBaudRate)
#define FT_SetDataCharacteristics (::halvex::DriverSeam.setDataCharacteristics)
#define FT_SetDtr (::halvex::DriverSeam.setDtr)
#define FT_Write (::halvex::DriverSeam.write)
#define FT_Read (::halvex::DriverSeam.read)
#define FT_GetModemStatus (::halvex::DriverSeam.getModemStatus)
#define FT_Close (::halvex::DriverSeam.close)
#endif

#endif  // HALVEX_DRIVER_SEAM_H

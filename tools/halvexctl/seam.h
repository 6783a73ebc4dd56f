// The driver operations halvexctl calls itself, to ask every bridge once for
// its identity. Each driver that halvexctl can ask through is compiled into
// it a second time, beside the library, under names of its own
// (seam_rename.h), and hands its operations over in one of these tables.
#ifndef HALVEXCTL_SEAM_H
#define HALVEXCTL_SEAM_H

#include "driver/d2xx.h"

namespace halvexctl {

struct Seam {
  const char *driver;  // as the library's note names it: sim, ftdi, d2xx, …
  FT_STATUS(FT_CALL *ListDevices)(void *count, void *unused, uint32_t flags);
  FT_STATUS(FT_CALL *Open)(int deviceIndex, FT_HANDLE *handle);
  FT_STATUS(FT_CALL *SetTimeouts)(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs);
  FT_STATUS(FT_CALL *GetDeviceInfo)
  (FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial, char *description, void *unused);
  FT_STATUS(FT_CALL *SetLatencyTimer)(FT_HANDLE handle, uint8_t latencyMs);
  FT_STATUS(FT_CALL *SetFlowControl)(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff);
  FT_STATUS(FT_CALL *SetBaudRate)(FT_HANDLE handle, uint32_t baud);
  FT_STATUS(FT_CALL *SetDataCharacteristics)(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity);
  FT_STATUS(FT_CALL *SetDtr)(FT_HANDLE handle);
  FT_STATUS(FT_CALL *Write)(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written);
  FT_STATUS(FT_CALL *Read)(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);
  FT_STATUS(FT_CALL *Close)(FT_HANDLE handle);
};

// The table for the driver the library names, or null when halvexctl holds
// no copy of it.
const Seam *SeamFor(const char *driver);

}  // namespace halvexctl

#endif  // HALVEXCTL_SEAM_H

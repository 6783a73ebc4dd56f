// Asks every bridge the driver lists, once, whether it is a board and which
// device ID it holds: what scan needs to open only the IDs that answered,
// instead of searching the bus once for each of 128 IDs.
#ifndef HALVEXCTL_PROBE_H
#define HALVEXCTL_PROBE_H

#include <string>
#include <vector>

#include "seam.h"

namespace halvexctl {

struct Bridge {
  int index = 0;              // the driver's enumeration index
  bool opened = false;        // the driver opened it (one held open elsewhere is not)
  std::string serial;         // as the driver reports it
  std::string description;    //
  bool candidate = false;     // its description is the board's
  bool answered = false;      // it answered the identity request
  int id = -1, idByte2 = -1;  // what it answered
};

// Opens each device in turn the way DioOpen does (time-outs, description,
// link set-up, one identity request with one read) and closes it again.
std::vector<Bridge> ProbeBridges(const Seam &seam);

// Where the kernel sees a USB bridge with this serial number: bus and port
// path ("1-1.2"), and the kernel driver bound to its first interface. Read
// from sysfs; empty where it cannot tell.
struct UsbPlace {
  std::string path;          // "1-1.2"
  std::string kernelDriver;  // "ftdi_sio", or empty when none is bound
};
UsbPlace FindUsbPlace(const std::string &serial);

}  // namespace halvexctl

#endif  // HALVEXCTL_PROBE_H

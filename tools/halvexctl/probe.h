// Asks every bridge the driver lists, once, whether it is a board and which
// device ID it holds: what scan needs to open only the IDs that answered,
// instead of searching the bus once for each of 128 IDs.
#ifndef HALVEXCTL_PROBE_H
#define HALVEXCTL_PROBE_H

#include <functional>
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

// How halvexctl finds the boards with IDs from `from` to `to` (scan, the
// panel's list). With a copy of the library's driver (`seam`), every bridge
// is asked once, then `open` (a DioOpen that keeps the board open) is called
// only for the IDs that answered, in the order the driver lists them, so
// that each search finds its board among the bridges the run does not hold
// yet; then for the IDs in `held`, the boards the run holds already, for
// which no bridge answers. Without a copy (`seam` null), `open` is called
// for every ID: one search of the bus each. `open` gets the bridge that
// answered the ID (null for the others) and says whether DioOpen found the
// board.
struct BoardSearch {
  std::vector<Bridge> bridges;     // what the probe found (the bridges `open` got); empty without a copy
  std::vector<std::string> notes;  // about bridges whose answer DioOpen cannot follow
};
BoardSearch FindBoards(const Seam *seam, const std::vector<int> &held, int from, int to,
                       const std::function<bool(int id, const Bridge *bridge)> &open);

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

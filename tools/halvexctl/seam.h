// The driver operations halvexctl calls itself, to ask every bridge once for
// its identity. Each driver that halvexctl can ask through is compiled into
// it a second time, beside the library, under names of its own
// (seam_rename.h), and hands its operations over in the library's own table
// of them (driver/seam.h).
#ifndef HALVEXCTL_SEAM_H
#define HALVEXCTL_SEAM_H

#include "driver/seam.h"

namespace halvexctl {

struct Seam {
  const char *driver;  // as the library's note names it: sim, ftdi, d2xx, …
  halvex::Seam ops;
};

// The table for the driver the library names, or null when halvexctl holds
// no copy of it.
const Seam *SeamFor(const char *driver);

}  // namespace halvexctl

#endif  // HALVEXCTL_SEAM_H

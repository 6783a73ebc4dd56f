// Which libhalvex this process runs on: its file, its version and the driver
// it was built with, read from the note the library carries.
#ifndef HALVEXCTL_LIBRARY_INFO_H
#define HALVEXCTL_LIBRARY_INFO_H

#include <string>

namespace halvexctl {

struct LibraryInfo {
  std::string path;     // empty when the loader cannot tell
  std::string version;  // empty for a library without the note
  std::string driver;   // ftdi, d2xx, sim, …; empty without the note
};

LibraryInfo LoadedLibrary();

}  // namespace halvexctl

#endif  // HALVEXCTL_LIBRARY_INFO_H

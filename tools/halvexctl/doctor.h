// halvexctl doctor: for a person whose board is not found. Lists the FTDI
// USB-serial bridges libusb sees and, for each, whether this user may open
// it, whether the kernel's serial driver holds it, and whether the udev rule
// that grants access is installed; prints the fix for each problem found.
#ifndef HALVEXCTL_DOCTOR_H
#define HALVEXCTL_DOCTOR_H

#include <string>
#include <vector>

#include "json.h"

namespace halvexctl {

struct DoctorReport {
  std::vector<std::string> lines;  // for a person
  Json json = Json::MakeObject();  // for --json
  int problems = 0;
};

// rulesDirs: where to look for the udev rule; empty for udev's own
// directories.
DoctorReport RunDoctor(const std::vector<std::string> &rulesDirs);

}  // namespace halvexctl

#endif  // HALVEXCTL_DOCTOR_H

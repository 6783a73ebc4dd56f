// doctor: why a board is not found.
#include "cli.h"
#include "doctor.h"

namespace halvexctl {

void AddDoctorCommands(Commands &commands) {
  auto rulesDirs = commands.Keep<std::vector<std::string>>();
  auto *doctor = commands.Add(
      "doctor", "Why a board is not found: the USB-serial bridges libusb sees, and what keeps each from opening",
      [rulesDirs](Session &, Output &out) {
        const DoctorReport report = RunDoctor(*rulesDirs);
        out.result = report.json;
        for (const auto &line : report.lines) out.Line(line);
        return report.problems == 0 ? kExitOk : kExitProblems;
      });
  doctor->add_option("--rules-dir", *rulesDirs, "Look for the udev rule here instead of udev's directories")->group("");
}

}  // namespace halvexctl

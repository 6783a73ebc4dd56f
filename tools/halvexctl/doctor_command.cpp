// doctor: why a board is not found.
#include "cli.h"
#include "doctor.h"
#include "library_info.h"

namespace halvexctl {

void AddDoctorCommands(Commands &commands) {
  // Both options live in storage that Keep provides, because CLI11 writes to them when it parses
  // and the handler reads them later, after this function has returned.
  auto rulesDirs = commands.Keep<std::vector<std::string>>();
  auto driver = commands.Keep<std::string>();
  auto *doctor = commands.Add(
      "doctor", "Why a board is not found: the USB-serial bridges libusb sees, and what keeps each from opening",
      [rulesDirs, driver](Session &, Output &out) {
        // The tty driver's library looks at the ttys; every other at USB.
        const std::string which = driver->empty() ? LoadedLibrary().driver : *driver;
        // LoadedLibrary is asked only when --driver was not given. Any name other than "tty" takes
        // the USB report, and an empty rulesDirs goes through unchanged to mean udev's own
        // directories.
        const DoctorReport report = which == "tty" ? RunTtyDoctor(*rulesDirs) : RunDoctor(*rulesDirs);
        out.result = report.json;
        for (const auto &line : report.lines) out.Line(line);
        return report.problems == 0 ? kExitOk : kExitProblems;
      });
  doctor
      ->add_option("--driver", *driver,
                   "tty: the ttys of the kernel's serial driver; usb: the USB devices "
                   "(default: as the library in use)")
      ->check(CLI::IsMember({"tty", "usb"}));
  // An empty group name makes CLI11 leave this option out of --help while still accepting it.
  doctor->add_option("--rules-dir", *rulesDirs, "Look for the udev rule here instead of udev's directories")->group("");
}

}  // namespace halvexctl

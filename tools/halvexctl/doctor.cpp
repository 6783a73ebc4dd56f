/*
 * Finds out why a board can or cannot be opened on Linux and reports it as text lines and JSON,
 * with fixes to try. RunDoctor walks the FTDI bridges that libusb lists, RunTtyDoctor the ports of
 * the kernel's USB serial driver; build flags decide whether each walk is compiled in. Both walks
 * start by searching udev's rule files, since the fix to suggest may depend on them. Findings go
 * into one DoctorReport, partly directly and partly through Problems, which holds a reference to
 * it. Problems::Finish has to come last, because it writes the count and the fixes gathered until
 * then.
 */
#include "doctor.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#if defined(HALVEXCTL_HAVE_LIBUSB)
#include <libusb.h>
#endif
#if defined(HALVEXCTL_HAVE_TTY)
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "tty_ports.h"
#endif

namespace halvexctl {

using nlohmann::ordered_json;

namespace {

constexpr unsigned kFtdiVendor = 0x0403;
// The bridges the library's ftdi driver looks for.
constexpr unsigned kKnownProducts[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};
const char *const kBoardDescription = "PORTBOX";
const char *const kRuleName = "60-halvex.rules";

#if defined(HALVEXCTL_HAVE_LIBUSB)
// Four lower-case digits without 0x, the way lsusb writes vendor and product IDs.
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFFu);
  return buf;
}
#endif

// Where udev's rule files are: the directories given, or udev's own.
std::vector<std::string> RulesDirs(const std::vector<std::string> &given) {
  // Directories given by the caller replace udev's own instead of adding to them. Where /lib is a
  // symbolic link to /usr/lib, the same rule file is found under both paths.
  if (!given.empty()) return given;
  return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
}

// The rule files, each directory's in udev's order, with a line that `picks`
// takes (comments cut off).
std::vector<std::string> FindRules(const std::vector<std::string> &dirs, bool (*picks)(const std::string &line)) {
  std::vector<std::string> found;
  for (const auto &dir : dirs) {
    DIR *d = opendir(dir.c_str());
    // A directory that does not exist or cannot be read counts as one without rules.
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      // The name must be longer than the ending itself, so a file called just ".rules" is passed
      // over.
      if (name.size() > 6 && name.compare(name.size() - 6, 6, ".rules") == 0) names.push_back(name);
    }
    closedir(d);
    // readdir promises no order. Sorting by name gives udev's order within the directory and makes
    // the first entry, which the reports name, the same on each run.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
      std::ifstream file(dir + "/" + name);
      std::string line;
      while (std::getline(file, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        if (picks(line)) {
          found.push_back(dir + "/" + name);
          // One matching line is enough, so a file is listed once per directory however many of
          // its rules match.
          break;
        }
      }
    }
  }
  return found;
}

// A rule line that gives access to FTDI bridges.
bool GivesAccess(const std::string &line) {
  // A plain text search within one line: it must name the vendor and also something that grants
  // access. ATTRS{idVendor}=="0403", MODE="0660" passes; a line that only adds a symlink for the
  // same vendor does not.
  return line.find("idVendor") != std::string::npos && line.find("0403") != std::string::npos &&
         (line.find("MODE") != std::string::npos || line.find("GROUP") != std::string::npos ||
          line.find("uaccess") != std::string::npos);
}

// The problems a doctor finds, each with the fix it suggests; a fix that
// several problems share is listed once.
class Problems {
 public:
  // Keeps a reference, so the report must outlive this object.
  explicit Problems(DoctorReport &report) : report_(report) {}

  // `fix` empty: the problem has no fix to suggest.
  void Add(const std::string &what, const std::string &fix) {
    ++report_.problems;
    report_.lines.push_back("  problem: " + what);
    // Fixes are compared by their whole text. Two bridges that both lack a rule count as two
    // problems but share one fix.
    if (!fix.empty() && std::find(fixes_.begin(), fixes_.end(), fix) == fixes_.end()) fixes_.push_back(fix);
  }

  // The report's end: the fixes and the count in the JSON, and the lines
  // that sum up.
  void Finish() {
    // Both keys are set even when nothing was found; fixes is then an empty array.
    report_.json["fixes"] = fixes_;
    report_.json["problems"] = report_.problems;
    if (report_.problems == 0) {
      report_.lines.push_back("no problem found");
    } else {
      report_.lines.push_back(std::to_string(report_.problems) + (report_.problems == 1 ? " problem" : " problems") +
                              "; to fix:");
      for (const auto &fix : fixes_) report_.lines.push_back("  - " + fix);
    }
  }

 private:
  DoctorReport &report_;
  std::vector<std::string> fixes_;
};

#if defined(HALVEXCTL_HAVE_LIBUSB)
// The last part of a symbolic link's target: a device's driver.
std::string ReadLink(const std::string &path) {
  // readlink does not end its text with a zero byte, so one byte of the buffer is kept back for
  // it. A target such as ../../../bus/usb/drivers/ftdi_sio gives "ftdi_sio"; a missing link,
  // meaning that no driver is bound, gives an empty string.
  char buf[512];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  const std::string target = buf;
  const auto slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

// Looks in an interface's sysfs directory for the entry named after its tty, such as ttyUSB0. A
// plain "tty" entry is a directory and not a port name, so it is skipped. Empty when the interface
// has no tty or the directory cannot be read.
std::string TtyOf(const std::string &interfaceDir) {
  DIR *d = opendir(interfaceDir.c_str());
  if (d == nullptr) return "";
  std::string tty;
  while (const dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind("tty", 0) == 0 && name != "tty") tty = name;
  }
  closedir(d);
  if (tty == "tty") return "";
  return tty;
}
#endif

std::string GroupName(gid_t gid) {
  // A group ID without a name on this system, as can happen in a container, is shown as its
  // number.
  if (const group *g = getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

bool InGroup(gid_t gid) {
  // The effective group is tested by itself because getgroups need not include it.
  if (getegid() == gid) return true;
  // Called with size 0, getgroups only returns how many groups there are, which sizes the vector
  // for the second call. If either call fails, the answer is no.
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  if (n > 0 && getgroups(n, groups.data()) == n) {
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
  }
  return false;
}

}  // namespace

std::string UsbIpController(const std::string &sysName) {
  // The name becomes one path component below the devices directory. An empty name stands for a
  // board whose USB place is unknown, and a slash would lead to some other directory.
  if (sysName.empty() || sysName.find('/') != std::string::npos) return "";
  // The entry is a symbolic link; its resolved path shows which controller the device hangs from.
  // realpath allocates the result, so it is copied into a string and then freed.
  char *real = realpath(("/sys/bus/usb/devices/" + sysName).c_str(), nullptr);
  if (real == nullptr) return "";
  const std::string path = real;
  free(real);
  // /sys/devices/platform/vhci_hcd.0/usb3/3-1
  const std::string marker = "/platform/vhci_hcd.";
  const auto at = path.find(marker);
  if (at == std::string::npos) return "";
  // Steps over "/platform/" but keeps the controller's name, so the path in the example above
  // yields "vhci_hcd.0".
  const auto start = at + std::string("/platform/").size();
  return path.substr(start, path.find('/', start) - start);
}

// Goes through the bridges one by one: the device node and its mode, a trial open, the strings,
// then the kernel driver. Each step uses what the earlier ones learned, and the udev rule is
// judged at the end, when it is known whether a bridge was seen.
DoctorReport RunDoctor(const std::vector<std::string> &rulesDirs) {
  DoctorReport report;
  auto &lines = report.lines;
  const auto rules = FindRules(RulesDirs(rulesDirs), GivesAccess);
  const bool root = geteuid() == 0;
  Problems problems(report);
  const std::string ruleFix =
      "install the udev rule, then replug the board:\n"
      "    sudo install -m 644 drivers/ftdi/" +
      std::string(kRuleName) +
      " /etc/udev/rules.d/\n"
      "    sudo udevadm control --reload-rules\n"
      "    sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403";

  ordered_json devices = ordered_json::array();
  // These two outlive the libusb block. seen counts the bridges with FTDI's vendor ID, boards or
  // not, and libusbOk being false keeps the report from saying that nothing is plugged in when
  // libusb could not look.
  int seen = 0;
  bool libusbOk = true;

#if defined(HALVEXCTL_HAVE_LIBUSB)
  libusb_context *ctx = nullptr;
  const int init = libusb_init(&ctx);
  if (init != 0) {
    libusbOk = false;
    lines.push_back("libusb could not start: " + std::string(libusb_strerror(init)));
    problems.Add("libusb cannot reach the USB devices",
                 "make /dev/bus/usb and /sys/bus/usb available (in a container, pass the USB devices through)");
  } else {
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device *dev = list[i];
      libusb_device_descriptor desc{};
      // Devices of other vendors, and those whose descriptor cannot be read, are left out of the
      // report altogether.
      if (libusb_get_device_descriptor(dev, &desc) != 0 || desc.idVendor != kFtdiVendor) continue;
      ++seen;
      const unsigned bus = libusb_get_bus_number(dev);
      const unsigned address = libusb_get_device_address(dev);
      uint8_t ports[8];
      const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
      // Builds the name sysfs uses for the device: the bus, a dash, then the port numbers joined
      // by dots. Bus 3 with ports 1 and 4 gives "3-1.4". If libusb reports no ports the name ends
      // at the dash, and the sysfs lookups below have no device to find.
      std::string sysName = std::to_string(bus) + "-";
      for (int p = 0; p < depth; ++p) {
        if (p > 0) sysName += '.';
        sysName += std::to_string(ports[p]);
      }
      char node[64];
      // Both numbers are padded to three digits, as in /dev/bus/usb/003/012 for device 12 on bus
      // 3.
      std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", bus, address);

      ordered_json entry = ordered_json::object();
      entry["bus"] = bus;
      entry["address"] = address;
      entry["vendor"] = Hex4(desc.idVendor);
      entry["product"] = Hex4(desc.idProduct);
      entry["node"] = node;
      lines.push_back("bridge " + Hex4(desc.idVendor) + ":" + Hex4(desc.idProduct) + " on bus " + std::to_string(bus) +
                      ", device " + std::to_string(address) + " (" + node + ")");
      const std::string usbip = UsbIpController(sysName);
      entry["usbip"] = usbip.empty() ? ordered_json(nullptr) : ordered_json(usbip);
      if (!usbip.empty()) {
        lines.push_back("  reached over USB/IP (" + usbip +
                        "): plugged into another machine or served by a program here; `usbip port` shows where");
      }
      const bool known =
          std::find(std::begin(kKnownProducts), std::end(kKnownProducts), desc.idProduct) != std::end(kKnownProducts);
      // Counted as a problem but without a fix, and the bridge's other checks still run.
      if (!known) {
        problems.Add(
            "halvex looks only for the FTDI products 6001, 6010, 6011, 6014 and 6015, not " + Hex4(desc.idProduct), "");
      }

      // Who may open the node.
      struct stat st {};
      bool mayOpen = false;
      if (stat(node, &st) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777u);
        lines.push_back(std::string("  node: mode ") + mode + ", group " + GroupName(st.st_gid));
        entry["mode"] = mode;
        entry["group"] = GroupName(st.st_gid);
      }
      libusb_device_handle *handle = nullptr;
      // Opening is the real test of access. Mode and group alone do not settle it, since udev's
      // uaccess works through access control lists and root may open the node anyway.
      const int opened = libusb_open(dev, &handle);
      std::string description, serial;
      int kernelActive = -1;  // unknown until the device is open
      if (opened == 0) {
        mayOpen = true;
        // Asks about interface 0 without claiming or detaching anything, so a bound serial driver
        // keeps its tty. Errors come back as negative numbers and are folded into -1, unknown.
        const int active = libusb_kernel_driver_active(handle, 0);
        kernelActive = active == 1 ? 1 : active == 0 ? 0 : -1;
        unsigned char text[128];
        // String index 0 means that the device has no such string. On success libusb ends the text
        // with a zero byte, so it can be read as a C string.
        if (desc.iProduct && libusb_get_string_descriptor_ascii(handle, desc.iProduct, text, sizeof text) > 0) {
          description = reinterpret_cast<char *>(text);
        }
        if (desc.iSerialNumber &&
            libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text) > 0) {
          serial = reinterpret_cast<char *>(text);
        }
        libusb_close(handle);
      }
      entry["may_open"] = mayOpen;
      if (mayOpen) {
        lines.push_back("  this user may open it: yes");
        lines.push_back("  description \"" + description + "\"" + (serial.empty() ? "" : ", serial " + serial));
        entry["description"] = description;
        entry["serial"] = serial;
        // The whole description has to match. An FTDI bridge that is something else is still
        // reported, but it does not count as a problem for that reason.
        const bool board = description == kBoardDescription;
        entry["board"] = board;
        if (!board) {
          lines.push_back("  not a halvex board: a board's bridge describes itself as \"" +
                          std::string(kBoardDescription) + "\"");
        }
      } else {
        const bool denied = opened == LIBUSB_ERROR_ACCESS;
        lines.push_back(std::string("  this user may open it: no (") + libusb_strerror(opened) + ")");
        entry["open_error"] = libusb_strerror(opened);
        if (denied) {
          // 060 is read and write for the group, both of which are needed. groupOk therefore means
          // that group rights should have been enough for this user.
          const bool groupOk = InGroup(st.st_gid) && (st.st_mode & 060) == 060;
          // Chooses the fix by cause. With a rule in place and a node of group plugdev that this
          // user is not in, joining the group helps; without any rule, installing one does;
          // otherwise the rule is there but has not yet taken effect on this node, so the board is
          // replugged or udev triggered.
          if (!rules.empty() && !groupOk && GroupName(st.st_gid) == "plugdev") {
            problems.Add("the rule gives access to group plugdev, and this user is not in it",
                         "sudo usermod -aG plugdev \"$USER\", then log in again");
          } else if (rules.empty()) {
            problems.Add("no udev rule gives this user access to the bridge", ruleFix);
          } else {
            problems.Add("the udev rule is installed but the node does not grant access yet",
                         "replug the board, or: sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=0403");
          }
        } else {
          problems.Add(std::string("the bridge cannot be opened: ") + libusb_strerror(opened),
                       "unplug the board and plug it in again; check `dmesg` for USB errors");
        }
      }

      // The kernel's serial driver.
      const std::string interfaceDir = "/sys/bus/usb/devices/" + sysName + ":1.0";
      std::string driver = ReadLink(interfaceDir + "/driver");
      // libusb can know that a driver is bound although the sysfs link cannot be read; a general
      // name then stands in for the driver's.
      if (driver.empty() && kernelActive == 1) driver = "the kernel's serial driver";
      const std::string tty = TtyOf(interfaceDir);
      // libusb's clear no outweighs the sysfs link, because an interface claimed through usbfs
      // shows a driver link as well. With -1 the link's answer stands.
      if (kernelActive == 0) driver.clear();
      entry["kernel_driver"] = driver.empty() ? ordered_json(nullptr) : ordered_json(driver);
      entry["tty"] = tty.empty() ? ordered_json(nullptr) : ordered_json("/dev/" + tty);
      if (driver.empty()) {
        lines.push_back("  kernel serial driver: not bound");
      } else {
        lines.push_back("  kernel serial driver: " + driver + (tty.empty() ? "" : " holds it as /dev/" + tty));
        // A bound serial driver is normal for a user who may open the bridge. It becomes a problem
        // only when the open failed.
        if (mayOpen) {
          lines.push_back(
              "    (halvex detaches it while the board is open and gives it back on close; a program "
              "that has " +
              (tty.empty() ? std::string("the tty") : "/dev/" + tty) + " open loses it)");
        } else {
          problems.Add("the kernel's serial driver holds the bridge, and this user may not detach it", ruleFix);
        }
      }
      devices.push_back(std::move(entry));
    }
    // The 1 also drops the list's reference on each device, so this comes after the last use of
    // dev and before libusb_exit. A negative count is an error and leaves no list to free.
    if (count > 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
  }
#else
  libusbOk = false;
  lines.push_back("this halvexctl was built without libusb-1.0: it cannot list the USB devices");
#endif

  // Needs a working libusb: after a failed start, or in a build without it, an empty count says
  // nothing about what is plugged in.
  if (libusbOk && seen == 0) {
    lines.push_back("libusb sees no FTDI USB-serial bridge (vendor 0403)");
    problems.Add("no board is plugged in, or its cable carries power only",
                 "plug the board in; `lsusb -d 0403:` should then list it (in a virtual machine or container, pass the "
                 "USB device through)");
  }

  lines.push_back(rules.empty() ? "udev rule: none gives access to FTDI bridges" : "udev rule: " + rules.front());
  // With a bridge present, the loop above has already judged access on the bridge itself, and root
  // needs no rule. This covers the case left over, in which nothing is plugged in yet.
  if (rules.empty() && !root && seen == 0) {
    problems.Add("no udev rule gives access to FTDI bridges: only root may open a board", ruleFix);
  }

  report.json["devices"] = std::move(devices);
  report.json["udev_rules"] = rules;
  report.json["root"] = root;
  problems.Finish();
  return report;
}

#if defined(HALVEXCTL_HAVE_TTY)
namespace {

// A rule line that sets the latency timer of a serial port.
bool SetsLatency(const std::string &line) { return line.find("ATTR{latency_timer}=\"") != std::string::npos; }

// The processes that have this tty open, as "1234 (minicom)", told by its
// device number; only those this user may look into.
std::vector<std::string> Holders(const std::string &node) {
  std::vector<std::string> holders;
  struct stat tty {};
  // A node that is missing or is not a character device has no device number to compare, so it
  // yields no holders.
  if (stat(node.c_str(), &tty) != 0 || !S_ISCHR(tty.st_mode)) return holders;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return holders;
  const std::string self = std::to_string(getpid());
  while (const dirent *e = readdir(proc)) {
    const std::string pid = e->d_name;
    // Directories in /proc with all-digit names are processes. This process is left out so that it
    // does not report itself.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR *d = opendir(fds.c_str());
    // The descriptors of other users' processes are usually closed to a plain user. An empty
    // result therefore does not prove that the tty is free, which is why the caller also tries the
    // lock.
    if (d == nullptr) continue;
    bool holds = false;
    while (const dirent *f = readdir(d)) {
      struct stat open {};
      // stat follows the descriptor's link to what is open, and comparing device numbers finds the
      // tty under whatever path the process opened it.
      if (f->d_name[0] != '.' && stat((fds + "/" + f->d_name).c_str(), &open) == 0 && S_ISCHR(open.st_mode) &&
          open.st_rdev == tty.st_rdev) {
        holds = true;
      }
    }
    closedir(d);
    if (!holds) continue;
    // The process may have ended by now; the name then stays empty and the number is listed alone.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    holders.push_back(pid + (name.empty() ? "" : " (" + name + ")"));
  }
  closedir(proc);
  // Sorted as text, so "1234 (minicom)" comes before "99 (cat)".
  std::sort(holders.begin(), holders.end());
  return holders;
}

std::string Joined(const std::vector<std::string> &items) {
  std::string text;
  for (const auto &item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

// Walks the serial ports the kernel lists. One whose description is not a board's is noted and
// left at that; a board's port goes on to the checks of node access, of other users of the tty and
// of the latency timer.
DoctorReport RunTtyDoctor(const std::vector<std::string> &rulesDirs) {
  DoctorReport report;
  auto &lines = report.lines;
  const auto rules = FindRules(RulesDirs(rulesDirs), SetsLatency);
  Problems problems(report);
  const std::string ruleFix =
      "install the udev rule (it opens a board's tty to the dialout group and the seat user, and sets its latency "
      "timer to 2 ms), then replug the board:\n"
      "    sudo install -m 644 drivers/ftdi/" +
      std::string(kRuleName) +
      " /etc/udev/rules.d/\n"
      "    sudo udevadm control --reload-rules\n"
      "    sudo udevadm trigger --attr-match=idVendor=0403";

  lines.push_back("driver: tty, the kernel's FTDI serial driver (" + std::string(halvex::tty::kSerialDriver) +
                  ") as /dev/ttyUSBn");
  ordered_json devices = ordered_json::array();
  halvex::tty::TtyPort ports[halvex::tty::kMaxPorts];
  const int count = halvex::tty::ListPorts(ports, halvex::tty::kMaxPorts);
  int boards = 0;
  // A negative count means that the list itself could not be had, which differs from an empty one.
  // The loop and both closing checks on count are then passed over, so this is reported once.
  if (count < 0) {
    lines.push_back(std::string("no ") + halvex::tty::kSerialDevices + ": no USB serial driver is loaded");
    problems.Add("the kernel's USB serial drivers are not loaded, or /sys is not visible here",
                 "sudo modprobe ftdi_sio (in a container, /sys must be visible)");
  }
  for (int i = 0; i < count; ++i) {
    const halvex::tty::TtyPort &port = ports[i];
    // Reads one sysfs attribute of the port as text. `below` is the way from the port's directory:
    // empty for the port itself, "/../.." for the USB device above it. The result of the call is
    // not looked at, so ReadPortAttribute has to leave a terminated string in text even when the
    // file is missing.
    auto attribute = [&](const char *below, const char *name) {
      char text[256];
      halvex::tty::ReadPortAttribute(port.name, below, name, text, sizeof text);
      return std::string(text);
    };
    const std::string description = attribute("/../..", "product");
    const std::string serial = attribute("/../..", "serial");
    const std::string node = "/dev/" + std::string(port.name);
    std::string path;
    // Ports 1 and 4 become "1.4", the same dotted form as in sysfs names.
    for (int d = 0; d < port.depth; ++d) path += (d > 0 ? "." : "") + std::to_string(port.path[d]);
    const bool board = description == kBoardDescription;
    if (board) ++boards;

    ordered_json entry = ordered_json::object();
    entry["tty"] = node;
    entry["bus"] = port.bus;
    entry["port_path"] = path;
    entry["interface"] = port.interface;
    entry["vendor"] = attribute("/../..", "idVendor");
    entry["product"] = attribute("/../..", "idProduct");
    entry["description"] = description;
    entry["serial"] = serial;
    entry["board"] = board;
    lines.push_back(std::string(port.name) + ": bridge " + attribute("/../..", "idVendor") + ":" +
                    attribute("/../..", "idProduct") + " on bus " + std::to_string(port.bus) + ", port " + path +
                    ", interface " + std::to_string(port.interface) + ", description \"" + description + "\"" +
                    (serial.empty() ? "" : ", serial " + serial));
    if (!board) {
      lines.push_back("  not a halvex board: a board's bridge describes itself as \"" + std::string(kBoardDescription) +
                      "\" (halvex reads its description and leaves it alone)");
      devices.push_back(std::move(entry));
      // The node of a bridge that is not a board is neither opened nor locked, so whatever uses it
      // is not disturbed.
      continue;
    }

    // Who may open the node.
    struct stat st {};
    bool mayOpen = false;
    // Without a node mayOpen stays false, so the trial open below is skipped, and Holders finds
    // nothing either.
    if (stat(node.c_str(), &st) != 0) {
      lines.push_back("  " + node + ": not here");
      problems.Add(node + " is missing although the kernel lists it",
                   "in a container, pass the tty in (for example --device " + node + ")");
    } else {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777u);
      const std::string group = GroupName(st.st_gid);
      lines.push_back("  " + node + ": mode " + mode + ", group " + group);
      entry["mode"] = mode;
      entry["group"] = group;
      // Asks the kernel instead of working it out from mode and group, so access control lists
      // count too. access goes by the real user ID, not the effective one.
      mayOpen = access(node.c_str(), R_OK | W_OK) == 0;
      lines.push_back(std::string("  this user may open it: ") + (mayOpen ? "yes" : "no"));
      if (!mayOpen) {
        // Joining the group is suggested only where it would help: the group may read and write,
        // and this user is not in it. A node of mode 0600 gets the rule instead.
        if ((st.st_mode & 060) == 060 && !InGroup(st.st_gid)) {
          problems.Add(node + " is open to group " + group + ", and this user is not in it",
                       "sudo usermod -aG " + group + " \"$USER\", then log in again");
        } else {
          problems.Add(node + " is not open to this user", ruleFix);
        }
      }
    }
    entry["may_open"] = mayOpen;

    // Whether another process holds it: its open descriptors, and the lock
    // halvex takes.
    const auto holders = Holders(node);
    bool locked = false;
    if (mayOpen) {
      // O_NOCTTY keeps the tty from becoming this process's controlling terminal, and O_NONBLOCK
      // keeps the open from waiting for a carrier signal.
      const int fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      // EBUSY is what a tty in exclusive mode answers to a second open. Other errors leave locked
      // false.
      if (fd < 0 && errno == EBUSY) {
        locked = true;
      } else if (fd >= 0) {
        // LOCK_NB makes flock return at once instead of waiting for the holder. If the lock is
        // granted, closing the descriptor gives it back.
        locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
      }
    }
    entry["held_by"] = holders;
    entry["locked"] = locked;
    if (locked || !holders.empty()) {
      const std::string who = holders.empty() ? "another process" : "process " + Joined(holders);
      lines.push_back("  in use: " + who + (locked ? " holds it exclusively" : " has it open"));
      // A tty that others merely have open gets a line in the report; only an exclusive hold is
      // counted as a problem.
      if (locked) {
        problems.Add(node + " is held by " + who + ": a board serves one process at a time",
                     "end the program that holds " + node + " (`fuser -v " + node + "` names it)");
      }
    } else {
      lines.push_back("  in use: no");
    }

    // The latency timer: every reply waits up to this long in the chip.
    const std::string latencyText = attribute("", "latency_timer");
    entry["latency_ms"] = latencyText.empty() ? ordered_json(nullptr) : ordered_json(std::atoi(latencyText.c_str()));
    if (latencyText.empty()) {
      lines.push_back("  latency timer: not shown by the kernel's driver");
    } else {
      const int latency = std::atoi(latencyText.c_str());
      lines.push_back("  latency timer: " + latencyText + " ms" + (latency == 16 ? " (the kernel's default)" : ""));
      // A slow timer adds advice but no problem, so it does not change the count.
      if (latency > 2) {
        char sysfs[256];
        halvex::tty::PortPath(port.name, "/latency_timer", sysfs, sizeof sysfs);
        lines.push_back(
            "    halvex raises the tty's low-latency flag while the board is open (1 ms); without it every reply waits "
            "up to " +
            latencyText + " ms. The udev rule sets 2 ms for every program:");
        lines.push_back(
            "    ACTION==\"add|bind\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
            "ATTRS{idVendor}==\"0403\", ATTRS{product}==\"PORTBOX\", ATTR{latency_timer}=\"2\"");
        lines.push_back(std::string("    (now: echo 2 | sudo tee ") + sysfs + ")");
      }
    }
    devices.push_back(std::move(entry));
  }
  // Here the drivers are loaded but list no port; the other branch is for ports that are all
  // something other than a board.
  if (count == 0) {
    lines.push_back("the kernel's FTDI serial driver holds no tty");
    problems.Add("no board is plugged in, or the kernel's serial driver has not bound it",
                 "plug the board in; `ls /dev/ttyUSB*` should then list it (in a container, pass the tty and /sys in)");
  } else if (count > 0 && boards == 0) {
    problems.Add("no tty belongs to a halvex board",
                 "plug the board in; a board's bridge describes itself as \"" + std::string(kBoardDescription) + "\"");
  }
  lines.push_back(rules.empty() ? "udev rule: none sets the latency timer" : "udev rule: " + rules.front());

  report.json["driver"] = "tty";
  report.json["ttys"] = std::move(devices);
  report.json["udev_rules"] = rules;
  problems.Finish();
  return report;
}
#else
// Stands in when the tty walk is not built in, so callers need no condition of their own. It
// counts one problem, lest the result pass for a healthy system, and sets the JSON count by hand
// because no Problems object is used.
DoctorReport RunTtyDoctor(const std::vector<std::string> &) {
  DoctorReport report;
  report.lines.push_back("this halvexctl was built without the tty driver's sysfs walk");
  report.problems = 1;
  report.json["problems"] = 1;
  return report;
}
#endif

}  // namespace halvexctl

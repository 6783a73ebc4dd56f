/*
 * Finds boards by going through the driver's own operations, then matches a bridge to its place in
 * sysfs. ProbeBridges opens, questions and closes each listed bridge in turn; FindBoards runs it
 * first and afterwards calls back to open the IDs that answered. The probe must be finished by
 * then, because a bridge it still held could not be opened again. Which drivers can be asked is
 * fixed at build time by the HALVEXCTL_SEAM macros.
 */
#include "probe.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "device/link.h"

namespace halvexctl {

#ifdef HALVEXCTL_SEAM_SIM
// A const object at namespace scope has internal linkage by default, so extern is needed to refer
// to the one defined elsewhere.
extern const Seam halvexctl_seam_sim;
#endif
#ifdef HALVEXCTL_SEAM_FTDI
extern const Seam halvexctl_seam_ftdi;
#endif
#ifdef HALVEXCTL_SEAM_TTY
extern const Seam halvexctl_seam_tty;
#endif
#ifdef HALVEXCTL_SEAM_D2XX
extern const Seam halvexctl_seam_d2xx;
#endif

namespace {

// The driver copies this halvexctl holds.
const Seam *const kSeams[] = {
#ifdef HALVEXCTL_SEAM_SIM
    &halvexctl_seam_sim,
#endif
#ifdef HALVEXCTL_SEAM_FTDI
    &halvexctl_seam_ftdi,
#endif
#ifdef HALVEXCTL_SEAM_TTY
    &halvexctl_seam_tty,
#endif
#ifdef HALVEXCTL_SEAM_D2XX
    &halvexctl_seam_d2xx,
#endif
    nullptr,
};

// The link as DioOpen sets it up; a setting that fails stops the rest, and
// the board may still answer.
void ConfigureLink(const Seam &seam, FT_HANDLE handle) {
  FT_STATUS status = seam.ops.setLatencyTimer(handle, halvex::kLatencyMs);
  if (status == FT_OK) status = seam.ops.setFlowControl(handle, FT_FLOW_NONE, 0, 0);
  if (status == FT_OK) status = seam.ops.setBaudRate(handle, halvex::kBaudRate);
  if (status == FT_OK) status = seam.ops.setDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
  if (status == FT_OK) seam.ops.setDtr(handle);
}

// A file that is missing or unreadable gives an empty string, which the comparisons in
// FindUsbPlace treat as no match.
std::string ReadLine(const std::filesystem::path &path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

const Seam *SeamFor(const char *driver) {
  for (const Seam *seam : kSeams) {
    // The table ends in a null entry, which keeps the array from being empty when no driver is
    // built in; it has to be skipped before the comparison.
    if (seam != nullptr && std::strcmp(seam->driver, driver) == 0) return seam;
  }
  return nullptr;
}

std::vector<Bridge> ProbeBridges(const Seam &seam) {
  std::vector<Bridge> bridges;
  uint32_t count = 0;
  if (seam.ops.listDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return bridges;
  for (uint32_t index = 0; index < count; ++index) {
    Bridge bridge;
    bridge.index = static_cast<int>(index);
    FT_HANDLE handle = nullptr;
    if (seam.ops.open(bridge.index, &handle) != FT_OK) {
      // Still recorded, with opened left false, so a caller can report a bridge that is in use
      // elsewhere.
      bridges.push_back(bridge);
      continue;
    }
    bridge.opened = true;
    seam.ops.setTimeouts(handle, halvex::kLinkTimeoutMs, halvex::kLinkTimeoutMs);
    uint32_t type = 0, usbId = 0;
    char serial[16] = {}, description[64] = {};
    if (seam.ops.getDeviceInfo(handle, &type, &usbId, serial, description, nullptr) == FT_OK) {
      // Ends both texts inside their buffers even if the driver filled them completely.
      serial[sizeof serial - 1] = description[sizeof description - 1] = '\0';
      bridge.serial = serial;
      bridge.description = description;
      bridge.candidate = std::memcmp(description, halvex::kBoardDescription, sizeof halvex::kBoardDescription) == 0;
    }
    if (bridge.candidate) {
      ConfigureLink(seam, handle);
      uint8_t request = halvex::kIdentityRequest;
      uint8_t reply[halvex::kIdentityReplyBytes] = {};
      uint32_t written = 0, received = 0;
      seam.ops.write(handle, &request, 1, &written);
      seam.ops.read(handle, reply, sizeof reply, &received);
      // The byte count alone decides: a short or missing reply leaves answered false and both ID
      // bytes at -1.
      if (received == sizeof reply) {
        bridge.answered = true;
        bridge.id = reply[0];
        bridge.idByte2 = reply[1];
      }
    }
    seam.ops.close(handle);
    bridges.push_back(bridge);
  }
  return bridges;
}

BoardSearch FindBoards(const Seam *seam, const std::vector<int> &held, int from, int to,
                       const std::function<bool(int id, const Bridge *bridge)> &open) {
  BoardSearch search;
  if (seam == nullptr) {
    // Without a probe nothing is known about the bus, so every ID is tried and the callback's
    // result is not needed.
    for (int id = from; id <= to; ++id) open(id, nullptr);
    return search;
  }
  auto inRange = [from, to](int id) { return id >= from && id <= to; };
  search.bridges = ProbeBridges(*seam);
  std::vector<int> asked;
  for (const auto &bridge : search.bridges) {
    if (!bridge.answered || !inRange(bridge.id)) continue;
    // If the bridges at index 0 and 2 both answer ID 5, the first is opened and the second only
    // gets a note.
    if (std::find(asked.begin(), asked.end(), bridge.id) != asked.end()) {
      search.notes.push_back("the bridge at index " + std::to_string(bridge.index) + " also holds device ID " +
                             std::to_string(bridge.id) + "; DioOpen opens the first one only");
      continue;
    }
    asked.push_back(bridge.id);
    if (!open(bridge.id, &bridge)) {
      search.notes.push_back("the bridge at index " + std::to_string(bridge.index) + " answered device ID " +
                             std::to_string(bridge.id) + ", but DioOpen did not find it again");
    }
  }
  // Skips IDs that a bridge has already answered, so no ID is opened twice by way of both lists.
  for (const int id : held) {
    if (inRange(id) && std::find(asked.begin(), asked.end(), id) == asked.end()) open(id, nullptr);
  }
  return search;
}

UsbPlace FindUsbPlace(const std::string &serial) {
  UsbPlace place;
  std::error_code error;
  const std::filesystem::path root = "/sys/bus/usb/devices";
  if (serial.empty()) return place;
  for (const auto &entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    // Leaves out interfaces, such as "1-1.2:1.0", and root hubs, such as "usb1"; what remains are
    // devices named by bus and port path.
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
    if (ReadLine(entry.path() / "idVendor") != "0403" || ReadLine(entry.path() / "serial") != serial) continue;
    place.path = name;
    // The link's target ends in the driver's name. With no driver bound the link is absent, and
    // the error leaves kernelDriver empty while the path stays set.
    const auto driver = std::filesystem::read_symlink(root / (name + ":1.0") / "driver", error);
    if (!error) place.kernelDriver = driver.filename().string();
    break;
  }
  return place;
}

}  // namespace halvexctl

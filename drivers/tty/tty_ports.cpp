/*
 * Finds the USB serial ports of one kernel driver and sorts them by where they are plugged in.
 * ListPorts drives the walk: an entry has to pass BoundToSerialDriver and then Describe, which
 * reads and parses the sysfs attributes, before Before decides its place in the caller's array. An
 * entry that fails either step is skipped and the walk goes on. No state is kept between calls.
 */
#include "tty_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvex::tty {
namespace {

// snprintf returns the length the whole text needs without its terminator, so n equal to size
// already means a cut: 32 characters do not fit in 32 bytes.
bool Fits(int n, std::size_t size) { return n >= 0 && static_cast<std::size_t>(n) < size; }

// The number that ends `text` after `prefix`, or false.
bool Unsigned(const char *text, unsigned &value) {
  // strtoul would also take leading blanks and a sign, so "-1" has to be turned away here.
  if (text[0] < '0' || text[0] > '9') return false;
  char *end = nullptr;
  const unsigned long parsed = std::strtoul(text, &end, 10);
  if (*end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<unsigned>(parsed);
  return true;
}

// devpath "4.2" (the second port of the hub in root port 4): the numbers,
// hub by hub.
bool ParsePath(const char *devpath, TtyPort &port) {
  port.depth = 0;
  const char *p = devpath;
  while (*p != '\0') {
    // The depth test guards the write to path. The digit test also makes strtoul advance, without
    // which the loop would not end. "1.4.2" gives path 1, 4, 2 and depth 3.
    if (port.depth == kMaxDepth || *p < '0' || *p > '9') return false;
    char *end = nullptr;
    port.path[port.depth++] = static_cast<unsigned>(std::strtoul(p, &end, 10));
    p = end;
    if (*p == '.') ++p;
  }
  return port.depth > 0;
}

bool Before(const TtyPort &a, const TtyPort &b) {
  if (a.bus != b.bus) return a.bus < b.bus;
  for (int i = 0; i < a.depth && i < b.depth; ++i) {
    if (a.path[i] != b.path[i]) return a.path[i] < b.path[i];
  }
  if (a.depth != b.depth) return a.depth < b.depth;
  if (a.interface != b.interface) return a.interface < b.interface;
  return a.number < b.number;
}

// Whether the port's driver link names ftdi_sio.
bool BoundToSerialDriver(const char *name) {
  char link[256];
  char target[256];
  if (!PortPath(name, "/driver", link, sizeof link)) return false;
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  const char *slash = std::strrchr(target, '/');
  return std::strcmp(slash == nullptr ? target : slash + 1, kSerialDriver) == 0;
}

// The port's place on the bus, from the attributes of its interface and
// USB device; false for a port whose device sysfs does not describe.
bool Describe(const char *name, TtyPort &port) {
  if (!Fits(std::snprintf(port.name, sizeof port.name, "%s", name), sizeof port.name)) return false;
  char text[64];
  if (!ReadPortAttribute(name, "/../..", "busnum", text, sizeof text) || !Unsigned(text, port.bus)) return false;
  if (!ReadPortAttribute(name, "/../..", "devpath", text, sizeof text) || !ParsePath(text, port)) return false;
  port.interface = 0;
  if (ReadPortAttribute(name, "/..", "bInterfaceNumber", text, sizeof text)) {
    // The attribute is hexadecimal. When it cannot be read, the interface stays 0 and the port is
    // still listed.
    port.interface = static_cast<unsigned>(std::strtoul(text, nullptr, 16));
  }
  const char *digits = name + std::strcspn(name, "0123456789");
  if (!Unsigned(digits, port.number)) port.number = 0;
  return true;
}

}  // namespace

bool PortPath(const char *name, const char *below, char *out, std::size_t size) {
  return Fits(std::snprintf(out, size, "%s/%s%s", kSerialDevices, name, below), size);
}

bool NodePath(const char *name, char *out, std::size_t size) {
  return Fits(std::snprintf(out, size, "/dev/%s", name), size);
}

bool ReadPortAttribute(const char *name, const char *below, const char *attribute, char *out, std::size_t size) {
  if (size == 0) return false;
  // Emptied first, so that every later failure leaves an empty string.
  out[0] = '\0';
  char path[320];
  char dir[256];
  if (!PortPath(name, below, dir, sizeof dir) ||
      !Fits(std::snprintf(path, sizeof path, "%s/%s", dir, attribute), sizeof path)) {
    return false;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // sysfs hands an attribute over in one read.
  char text[256];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n < 0) return false;
  std::size_t length = static_cast<std::size_t>(n);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\0')) --length;
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

int ListPorts(TtyPort *ports, int max) {
  DIR *dir = opendir(kSerialDevices);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent *entry = readdir(dir)) {
    // Once max ports are held, the rest are passed over in readdir order, before any sorting.
    if (entry->d_name[0] == '.' || count == max) continue;
    TtyPort port{};
    if (!BoundToSerialDriver(entry->d_name) || !Describe(entry->d_name, port)) continue;
    // Insertion into the sorted part: a handful of ports at most.
    int at = count++;
    // Later ports move up one slot until the new one fits.
    while (at > 0 && Before(port, ports[at - 1])) {
      ports[at] = ports[at - 1];
      --at;
    }
    ports[at] = port;
  }
  closedir(dir);
  return count;
}

}  // namespace halvex::tty

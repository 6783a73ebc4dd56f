// The driver seam over the kernel's own FTDI serial driver: boards reached
// as /dev/ttyUSBn, for users who may open the tty (the dialout group, a
// container given only the tty) but not the USB device.
//
// The devices are the ttys that ftdi_sio binds, in the order of tty_ports.h;
// description and serial come from the USB device's attributes in sysfs, so
// listing and identifying a device opens nothing. FT_Open takes a device
// this user may read and write; the tty itself is opened only when the
// handle is first used for the link, because opening a tty raises its DTR
// and RTS lines, and a device that is no board (a serial cable in use, an
// adapter whose far end resets on DTR) must not feel the library looking at
// it. That first use opens the tty without becoming its controlling
// terminal, takes it exclusively (TIOCEXCL against other opens, and an
// flock that other users of halvex and of flock-aware programs respect,
// root included) and puts it in raw mode; FT_Close gives back the settings
// it found and lets go.
//
// Handles come from a fixed pool; no operation allocates, and none starts a
// thread. Reads and writes never block in the kernel: they wait in poll for
// what is left of the handle's time-out.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "driver/d2xx.h"
#include "tty_ports.h"

namespace {

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

using halvex::tty::TtyPort;

// Flow-control words as the library passes them.
constexpr uint16_t kFlowRtsCts = 0x0100;
constexpr uint16_t kFlowXonXoff = 0x0400;

// Every board the library can hold open, and the one it is looking at.
constexpr int kMaxHandles = 130;

struct Handle {
  bool used = false;
  char name[32] = {};          // ttyUSBn
  char device[16] = {};        // the USB device's busnum:devnum when listed, so a replug elsewhere is not taken for it
  int fd = -1;                 // -1 until the link is first used
  bool exclusive = false;      // this handle made the tty exclusive
  termios found{};             // the settings the tty had when it was opened
  termios link{};              // the settings this handle applies
  uint32_t readTimeoutMs = 0;  // 0: a read waits until all its bytes have arrived
  uint32_t writeTimeoutMs = 0;
  int foundLatency = -1;           // the sysfs latency timer before this handle changed it; -1: unchanged
  bool setLowLatencyFlag = false;  // this handle raised the low-latency flag
};

Handle handles[kMaxHandles];

Handle *AsHandle(FT_HANDLE handle) {
  for (Handle &h : handles) {
    if (&h == handle) return h.used ? &h : nullptr;
  }
  return nullptr;
}

bool DeviceId(const char *name, char *out, std::size_t size) {
  char bus[16];
  char dev[16];
  return halvex::tty::ReadPortAttribute(name, "/../..", "busnum", bus, sizeof bus) &&
         halvex::tty::ReadPortAttribute(name, "/../..", "devnum", dev, sizeof dev) &&
         std::snprintf(out, size, "%s:%s", bus, dev) < static_cast<int>(size);
}

// Whether the tty is still the USB device's: not once the device is pulled
// out, nor once the kernel has given the tty's name to one plugged in since.
bool StillOn(const char *name, const char *device) {
  char current[sizeof Handle::device];
  return device[0] != '\0' && DeviceId(name, current, sizeof current) && std::strcmp(current, device) == 0;
}

// The ttys of the last listing, in its order, each with the USB device it
// belonged to then: FT_Open's index names one of them until the next
// listing, whatever was plugged in or pulled out since.
TtyPort ports[halvex::tty::kMaxPorts];
char devices[halvex::tty::kMaxPorts][sizeof Handle::device];  // empty where sysfs did not tell it
int listed = -1;                                              // how many; -1 before the first listing

// Lists the ttys into ports and devices; returns how many.
int List() {
  const int found = halvex::tty::ListPorts(ports, halvex::tty::kMaxPorts);
  for (int i = 0; i < found; ++i) {
    if (!DeviceId(ports[i].name, devices[i], sizeof devices[i])) devices[i][0] = '\0';
  }
  // No usb-serial bus in sysfs: the kernel's serial driver is not loaded,
  // and no device is attached through it.
  return found < 0 ? 0 : found;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What poll may wait for: the rest of the time-out, -1 for none, 0 once it
// has passed.
int PollWait(uint32_t timeoutMs, int64_t deadline) {
  if (timeoutMs == 0) return -1;
  const int64_t left = deadline - NowMs();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);  // a time-out of weeks waits in steps
}

// Opens the tty for the link, once. Fails, and is tried again at the next
// use, while another process holds it or this user may not open it.
FT_STATUS Link(Handle &h) {
  if (h.fd >= 0) return FT_OK;
  if (!StillOn(h.name, h.device)) return FT_IO_ERROR;
  char node[48];
  if (!halvex::tty::NodePath(h.name, node, sizeof node)) return FT_DEVICE_NOT_OPENED;
  // Non-blocking, so the open does not wait for a carrier and no read or
  // write ever waits past its time-out.
  const int fd = open(node, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENODEV || errno == ENXIO ? FT_IO_ERROR : FT_DEVICE_NOT_OPENED;
  termios found{};
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &found) != 0) {
    close(fd);
    return FT_DEVICE_NOT_OPENED;
  }
  // Against programs that open the tty without asking for the lock; a tty
  // that cannot be made exclusive still has the lock.
  const bool exclusive = ioctl(fd, TIOCEXCL) == 0;
  termios raw = found;
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  // With the descriptor non-blocking, a read of an empty queue then fails
  // with EAGAIN, and only a tty that has hung up reads as 0 bytes.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    if (exclusive) ioctl(fd, TIOCNXCL);
    close(fd);
    return FT_IO_ERROR;
  }
  h.fd = fd;
  h.exclusive = exclusive;
  h.found = found;
  h.link = raw;
  return FT_OK;
}

Handle *Linked(FT_HANDLE handle, FT_STATUS &status) {
  Handle *h = AsHandle(handle);
  status = h == nullptr ? FT_INVALID_HANDLE : Link(*h);
  return status == FT_OK ? h : nullptr;
}

// Applies the handle's settings; an error of the tty becomes FT_IO_ERROR.
FT_STATUS Apply(Handle &h) { return tcsetattr(h.fd, TCSANOW, &h.link) == 0 ? FT_OK : FT_IO_ERROR; }

bool WriteLatency(const char *name, unsigned ms) {
  char dir[256];
  char path[300];
  if (!halvex::tty::PortPath(name, "", dir, sizeof dir)) return false;
  if (std::snprintf(path, sizeof path, "%s/latency_timer", dir) >= static_cast<int>(sizeof path)) return false;
  const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  char text[8];
  const int n = std::snprintf(text, sizeof text, "%u", ms);
  const bool ok = write(fd, text, static_cast<std::size_t>(n)) == n;
  close(fd);
  return ok;
}

int ReadLatency(const char *name) {
  char text[16];
  if (!halvex::tty::ReadPortAttribute(name, "", "latency_timer", text, sizeof text)) return -1;
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end == text || value < 0 || value > 255 ? -1 : static_cast<int>(value);
}

bool SetLowLatencyFlag(int fd, bool on) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  if (on) {
    serial.flags |= kLowLatency;
  } else {
    serial.flags &= ~kLowLatency;
  }
  return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

bool LowLatencyFlag(int fd, bool &on) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  on = (serial.flags & kLowLatency) != 0;
  return true;
}

speed_t Speed(uint32_t baud) {
  struct Rate {
    uint32_t baud;
    speed_t speed;
  };
  static constexpr Rate kRates[] = {
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
      {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
  };
  for (const Rate &rate : kRates) {
    if (rate.baud == baud) return rate.speed;
  }
  return B0;
}

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  (void)unused;
  if (count == nullptr || flags != FT_LIST_NUMBER_ONLY) return FT_INVALID_PARAMETER;
  listed = List();
  *static_cast<uint32_t *>(count) = static_cast<uint32_t>(listed);
  return FT_OK;
}

FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  // The tty that the last listing found at this index. Before any listing
  // (a caller that opens without listing first; the library never does),
  // the tty at this index now: the ttys are listed for this open alone, and
  // the next open without a listing lists them again.
  const int found = listed >= 0 ? listed : List();
  if (deviceIndex < 0 || deviceIndex >= found) return FT_DEVICE_NOT_FOUND;
  const TtyPort &port = ports[deviceIndex];
  const char *device = devices[deviceIndex];
  if (!StillOn(port.name, device)) return FT_DEVICE_NOT_FOUND;  // the listed device is gone
  // A tty this user may not read and write is one the driver cannot open.
  char node[48];
  if (!halvex::tty::NodePath(port.name, node, sizeof node) || access(node, R_OK | W_OK) != 0) {
    return FT_DEVICE_NOT_OPENED;
  }
  Handle *h = nullptr;
  for (Handle &candidate : handles) {
    if (!candidate.used) {
      h = &candidate;
      break;
    }
  }
  if (h == nullptr) return FT_INSUFFICIENT_RESOURCES;
  *h = Handle{};
  std::memcpy(h->name, port.name, sizeof h->name);
  std::memcpy(h->device, device, sizeof h->device);
  h->used = true;
  *handle = h;
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  Handle *h = AsHandle(handle);
  if (h == nullptr) return FT_INVALID_HANDLE;
  h->readTimeoutMs = readTimeoutMs;
  h->writeTimeoutMs = writeTimeoutMs;
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial,
                                   char *description, void *unused) {
  (void)unused;
  Handle *h = AsHandle(handle);
  if (h == nullptr) return FT_INVALID_HANDLE;
  if (!StillOn(h->name, h->device)) return FT_IO_ERROR;  // the device must still be the one listed
  char text[16];
  if (usbId != nullptr) {
    char vendor[8];
    char product[8];
    halvex::tty::ReadPortAttribute(h->name, "/../..", "idVendor", vendor, sizeof vendor);
    halvex::tty::ReadPortAttribute(h->name, "/../..", "idProduct", product, sizeof product);
    *usbId = static_cast<uint32_t>(std::strtoul(vendor, nullptr, 16) << 16 | std::strtoul(product, nullptr, 16));
  }
  if (deviceType != nullptr) {
    // Numbered by chip family as D2XX callers know it, told by the release
    // number; 3 for a chip of no known family.
    halvex::tty::ReadPortAttribute(h->name, "/../..", "bcdDevice", text, sizeof text);
    switch (std::strtoul(text, nullptr, 16)) {
      case 0x0200: *deviceType = 1; break;
      case 0x0400: *deviceType = 0; break;
      case 0x0500: *deviceType = 4; break;
      case 0x0600: *deviceType = 5; break;
      case 0x0700: *deviceType = 6; break;
      case 0x0800: *deviceType = 7; break;
      case 0x0900: *deviceType = 8; break;
      case 0x1000: *deviceType = 9; break;
      default: *deviceType = 3; break;
    }
  }
  // A device without a serial number or a product string has no such
  // attribute: the string is empty.
  if (serial != nullptr) halvex::tty::ReadPortAttribute(h->name, "/../..", "serial", serial, 16);
  if (description != nullptr) halvex::tty::ReadPortAttribute(h->name, "/../..", "product", description, 64);
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs) {
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  if (latencyMs == 0) return FT_INVALID_PARAMETER;
  // Already so (the udev rule sets it when the board is plugged in).
  const int before = ReadLatency(h->name);
  if (before == latencyMs) return FT_OK;
  // sysfs, where this user may write it (root).
  if (WriteLatency(h->name, latencyMs)) {
    if (h->foundLatency < 0) h->foundLatency = before;
    return FT_OK;
  }
  // Else the low-latency flag, which any user of the tty may raise; the
  // kernel's driver then sets the chip to 1 ms.
  bool on = false;
  if (LowLatencyFlag(h->fd, on) && (on || SetLowLatencyFlag(h->fd, true))) {
    if (!on) h->setLowLatencyFlag = true;
    return FT_OK;
  }
  // The timer stays as it is, 16 ms by default: replies arrive late but
  // arrive.
  return FT_IO_ERROR;
}

FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  termios &t = h->link;
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  switch (flow) {
    case FT_FLOW_NONE: break;
    case kFlowRtsCts: t.c_cflag |= CRTSCTS; break;
    case kFlowXonXoff:
      t.c_iflag |= IXON | IXOFF;
      t.c_cc[VSTART] = xon;
      t.c_cc[VSTOP] = xoff;
      break;
    default: return FT_INVALID_PARAMETER;  // DTR/DSR: no tty offers it
  }
  return Apply(*h);
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  const speed_t speed = Speed(baud);
  if (speed == B0) return FT_INVALID_BAUD_RATE;
  cfsetispeed(&h->link, speed);
  cfsetospeed(&h->link, speed);
  return Apply(*h);
}

FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  // Word lengths 7 and 8, stop bits 1 (0) and 2 (2), parity none, odd,
  // even, mark and space (0 to 4).
  if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4) {
    return FT_INVALID_PARAMETER;
  }
  termios &t = h->link;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t.c_cflag |= wordLength == 8 ? CS8 : CS7;
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR, PARENB | CMSPAR};
  t.c_cflag |= kParity[parity];
  return Apply(*h);
}

FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) {
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  // A tty at 0 baud holds DTR low whatever is asked.
  if (cfgetospeed(&h->link) == B0) return FT_INVALID_BAUD_RATE;
  int lines = TIOCM_DTR;
  return ioctl(h->fd, TIOCMBIS, &lines) == 0 ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  if (written == nullptr || (buffer == nullptr && length > 0)) return FT_INVALID_PARAMETER;
  *written = 0;
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  const auto *bytes = static_cast<const unsigned char *>(buffer);
  const int64_t deadline = NowMs() + h->writeTimeoutMs;
  uint32_t done = 0;
  while (done < length) {
    const ssize_t n = write(h->fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      *written = done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return FT_IO_ERROR;  // the device is gone
    pollfd p{h->fd, POLLOUT, 0};
    const int wait = PollWait(h->writeTimeoutMs, deadline);
    if (wait == 0) break;  // the time-out: the count says what went
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return FT_IO_ERROR;
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return FT_IO_ERROR;
  }
  return FT_OK;
}

FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  if (received == nullptr || (buffer == nullptr && length > 0)) return FT_INVALID_PARAMETER;
  *received = 0;
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  auto *bytes = static_cast<unsigned char *>(buffer);
  const int64_t deadline = NowMs() + h->readTimeoutMs;
  uint32_t got = 0;
  while (got < length) {
    const ssize_t n = read(h->fd, bytes + got, length - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      *received = got;
      continue;
    }
    if (n == 0) return FT_IO_ERROR;  // hung up: the device is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return FT_IO_ERROR;
    pollfd p{h->fd, POLLIN, 0};
    const int wait = PollWait(h->readTimeoutMs, deadline);
    if (wait == 0) break;  // the time-out: the count says what arrived
    const int ready = poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return FT_IO_ERROR;
    // A hang-up with bytes still queued: the next read takes them first.
    if (ready > 0 && (p.revents & (POLLIN | POLLHUP)) == 0) return FT_IO_ERROR;
  }
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus) {
  if (modemStatus == nullptr) return FT_INVALID_PARAMETER;
  FT_STATUS status;
  Handle *h = Linked(handle, status);
  if (h == nullptr) return status;
  int lines = 0;
  if (ioctl(h->fd, TIOCMGET, &lines) != 0) return FT_IO_ERROR;
  // The modem lines in the bits the library reads; the tty tells no line
  // status, so the byte above stays 0.
  uint32_t bits = 0;
  if ((lines & TIOCM_CTS) != 0) bits |= FT_MODEM_CTS;
  if ((lines & TIOCM_DSR) != 0) bits |= FT_MODEM_DSR;
  if ((lines & TIOCM_RNG) != 0) bits |= FT_MODEM_RI;
  if ((lines & TIOCM_CAR) != 0) bits |= FT_MODEM_DCD;
  *modemStatus = bits;
  return FT_OK;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
  Handle *h = AsHandle(handle);
  if (h == nullptr) return FT_INVALID_HANDLE;
  if (h->fd >= 0) {
    // The port as this handle found it. On a device already gone these
    // fail, and there is nothing left to give back.
    if (h->setLowLatencyFlag) SetLowLatencyFlag(h->fd, false);
    if (h->foundLatency > 0) WriteLatency(h->name, static_cast<unsigned>(h->foundLatency));
    tcsetattr(h->fd, TCSANOW, &h->found);
    if (h->exclusive) ioctl(h->fd, TIOCNXCL);
    close(h->fd);  // and with it the lock
  }
  *h = Handle{};
  return FT_OK;
}

}  // extern "C"

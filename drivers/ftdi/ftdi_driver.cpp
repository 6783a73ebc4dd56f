// The driver seam over libftdi1 and libusb-1.0: real boards on Linux without
// the vendor's driver.
//
// Each handle owns its own libftdi context (and with it its own libusb
// context), so boards opened one after another never share state. Every
// libftdi or libusb failure becomes a status other than FT_OK; nothing is
// printed.
//
// Opening a device takes nothing from the kernel: the library opens every
// attached bridge to read its description, and a bridge that is no board,
// say a serial cable in use, keeps its serial driver, its settings and its
// buffers. The interface is claimed (the serial driver detached, given back
// on close) and the chip reset only when the handle is first used for the
// link; a device that another program holds then fails that use.
//
// Reads and writes go straight to the bulk endpoints with libusb, because
// the library needs what libftdi's own read and write calls lose on a
// time-out: the count of bytes the chip accepted, and every byte that
// arrived before the read time-out passed.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "driver/d2xx.h"
#include "ftdi.h"

namespace {

// Every bulk IN packet from the chip starts with its two status bytes.
constexpr unsigned kStatusBytes = 2;
// One bulk IN transfer asks for this many bytes: eight full-speed packets.
constexpr int kTransferBytes = 512;

using Clock = std::chrono::steady_clock;

struct Board {
  ftdi_context *ftdi = nullptr;
  libusb_device *device = nullptr;        // referenced while the handle is open
  libusb_device_handle *probe = nullptr;  // for the strings; claims nothing
  bool linked = false;                    // the interface is ours and libftdi has set the chip up
  unsigned char writeEndpoint = 0;
  unsigned char readEndpoint = 0;
  unsigned packetSize = 64;
  uint32_t readTimeoutMs = 0;         // 0: a read waits until all its bytes have arrived
  uint32_t writeTimeoutMs = 0;        // 0: a write waits until the chip accepts everything
  std::deque<unsigned char> surplus;  // bytes that arrived beyond an earlier read's length
  unsigned char transfer[kTransferBytes] = {};
};

Board *AsBoard(FT_HANDLE handle) { return static_cast<Board *>(handle); }

// A context that leaves the kernel's serial driver as it found it: detached
// while the board is open, given back on close.
ftdi_context *NewContext() {
  ftdi_context *ftdi = ftdi_new();
  if (ftdi != nullptr) ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
  return ftdi;
}

// The time left until the deadline, in whole milliseconds, at least 1 while
// any is left; 0 once it has passed.
unsigned RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0u : static_cast<unsigned>(std::min<long long>(left, UINT_MAX));
}

// Moves the data bytes of one transfer (packets of packetSize bytes, each
// led by the two status bytes) to out, up to wanted bytes; the rest are kept
// for the next read.
uint32_t TakeData(Board &board, int actual, unsigned char *out, uint32_t wanted) {
  uint32_t taken = 0;
  const auto total = static_cast<unsigned>(actual);
  for (unsigned packet = 0; packet < total; packet += board.packetSize) {
    const unsigned end = std::min(total, packet + board.packetSize);
    for (unsigned i = packet + kStatusBytes; i < end; ++i) {
      if (taken < wanted) {
        out[taken++] = board.transfer[i];
      } else {
        board.surplus.push_back(board.transfer[i]);
      }
    }
  }
  return taken;
}

FT_STATUS FromLibftdi(int result) { return result < 0 ? FT_IO_ERROR : FT_OK; }

// Makes the handle's device ours for the link, once: libftdi detaches the
// serial driver, claims the interface, resets the chip and learns its type
// and packet size. Fails, and is tried again at the next use, while another
// program holds the interface or the device is gone.
FT_STATUS Link(Board &board) {
  if (board.linked) return FT_OK;
  const int interface = board.ftdi->interface;
  const bool serialDriverHeld = libusb_kernel_driver_active(board.probe, interface) == 1;
  if (ftdi_usb_open_dev(board.ftdi, board.device) < 0) {
    // After some failures libftdi keeps its own handle to the device open,
    // and the serial driver it detached stays away: close that handle (the
    // next attempt opens another), then give the serial driver back if it
    // held the interface before and nobody holds it now.
    if (board.ftdi->usb_dev != nullptr) ftdi_usb_close(board.ftdi);
    if (serialDriverHeld && libusb_kernel_driver_active(board.probe, interface) == 0) {
      libusb_attach_kernel_driver(board.probe, interface);
    }
    return FT_DEVICE_NOT_OPENED;
  }
  // libftdi names its endpoints from the chip's side; here they are named by
  // the direction the bytes travel.
  const auto a = static_cast<unsigned char>(board.ftdi->in_ep);
  const auto b = static_cast<unsigned char>(board.ftdi->out_ep);
  const bool aIsIn = (a & LIBUSB_ENDPOINT_IN) != 0;
  board.readEndpoint = aIsIn ? a : b;
  board.writeEndpoint = aIsIn ? b : a;
  if (board.ftdi->max_packet_size > kStatusBytes) board.packetSize = board.ftdi->max_packet_size;
  board.linked = true;
  return FT_OK;
}

// The handle, linked; null when it is none or its device cannot be linked,
// with the status to return in `status`.
Board *Linked(FT_HANDLE handle, FT_STATUS &status) {
  Board *board = static_cast<Board *>(handle);
  status = board == nullptr ? FT_INVALID_HANDLE : Link(*board);
  return status == FT_OK ? board : nullptr;
}

void Free(Board *board) {
  if (board->probe != nullptr) libusb_close(board->probe);
  if (board->device != nullptr) libusb_unref_device(board->device);
  ftdi_free(board->ftdi);
  delete board;
}

// Where a device sits on the buses: its bus, address and port path, which no
// other attached device shares.
struct Location {
  uint8_t bus = 0;
  uint8_t address = 0;
  uint8_t ports[8] = {};
  int depth = 0;

  explicit Location(libusb_device *device)
      : bus(libusb_get_bus_number(device)), address(libusb_get_device_address(device)) {
    depth = std::max(0, libusb_get_port_numbers(device, ports, static_cast<int>(sizeof ports)));
  }
  bool operator==(const Location &other) const {
    return bus == other.bus && address == other.address && depth == other.depth &&
           std::equal(ports, ports + depth, other.ports);
  }
};

// The devices of the last listing, in its order: FT_Open's index names one of
// them until the next listing, whatever was plugged in or pulled out since.
std::vector<Location> listed;
bool haveListing = false;

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  (void)unused;
  if (count == nullptr || flags != FT_LIST_NUMBER_ONLY) return FT_INVALID_PARAMETER;
  ftdi_context *ftdi = NewContext();
  if (ftdi == nullptr) return FT_INSUFFICIENT_RESOURCES;
  ftdi_device_list *list = nullptr;
  const int found = ftdi_usb_find_all(ftdi, &list, 0, 0);
  std::vector<Location> locations;
  for (ftdi_device_list *entry = list; entry != nullptr; entry = entry->next) locations.emplace_back(entry->dev);
  ftdi_list_free(&list);
  ftdi_free(ftdi);
  if (found < 0) return FT_IO_ERROR;
  listed = std::move(locations);
  haveListing = true;
  *static_cast<uint32_t *>(count) = static_cast<uint32_t>(listed.size());
  return FT_OK;
}

FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle) {
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  *handle = nullptr;
  if (deviceIndex < 0) return FT_DEVICE_NOT_FOUND;
  Board *board = new (std::nothrow) Board;
  if (board == nullptr) return FT_INSUFFICIENT_RESOURCES;
  board->ftdi = NewContext();
  if (board->ftdi == nullptr) {
    delete board;
    return FT_INSUFFICIENT_RESOURCES;
  }

  // The device that the last listing found at this index, if it is still
  // attached; before any listing, the device at this index now.
  ftdi_device_list *list = nullptr;
  FT_STATUS status = ftdi_usb_find_all(board->ftdi, &list, 0, 0) < 0 ? FT_IO_ERROR : FT_DEVICE_NOT_FOUND;
  ftdi_device_list *entry = list;
  if (!haveListing) {
    for (int i = 0; entry != nullptr && i < deviceIndex; ++i) entry = entry->next;
  } else if (static_cast<std::size_t>(deviceIndex) >= listed.size()) {
    entry = nullptr;
  } else {
    while (entry != nullptr && !(Location(entry->dev) == listed[static_cast<std::size_t>(deviceIndex)])) {
      entry = entry->next;
    }
  }
  if (entry != nullptr) {
    board->device = libusb_ref_device(entry->dev);
    status = libusb_open(board->device, &board->probe) == LIBUSB_SUCCESS ? FT_OK : FT_DEVICE_NOT_OPENED;
  }
  ftdi_list_free(&list);
  if (status != FT_OK) {
    Free(board);
    return status;
  }
  *handle = board;
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  Board *board = AsBoard(handle);
  if (board == nullptr) return FT_INVALID_HANDLE;
  board->readTimeoutMs = readTimeoutMs;
  board->writeTimeoutMs = writeTimeoutMs;
  // libftdi's requests to the chip (settings, modem status) wait as long.
  if (readTimeoutMs > 0 && readTimeoutMs <= INT_MAX) board->ftdi->usb_read_timeout = static_cast<int>(readTimeoutMs);
  if (writeTimeoutMs > 0 && writeTimeoutMs <= INT_MAX)
    board->ftdi->usb_write_timeout = static_cast<int>(writeTimeoutMs);
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial,
                                   char *description, void *unused) {
  (void)unused;
  Board *board = AsBoard(handle);
  if (board == nullptr) return FT_INVALID_HANDLE;
  libusb_device_handle *usb = board->probe;
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(board->device, &descriptor) != LIBUSB_SUCCESS) return FT_IO_ERROR;
  (void)deviceType;  // the library does not use it
  if (usbId != nullptr) *usbId = static_cast<uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct;

  // Each string is read from the device into a zeroed buffer and cut to the
  // caller's 16 and 64 bytes, the terminating NUL included.
  struct Wanted {
    uint8_t index;
    char *out;
    int size;
  };
  for (const Wanted &wanted :
       {Wanted{descriptor.iSerialNumber, serial, 16}, Wanted{descriptor.iProduct, description, 64}}) {
    if (wanted.out == nullptr) continue;
    std::memset(wanted.out, 0, static_cast<std::size_t>(wanted.size));
    if (wanted.index == 0) continue;  // the device has no such string
    if (libusb_get_string_descriptor_ascii(usb, wanted.index, reinterpret_cast<unsigned char *>(wanted.out),
                                           wanted.size) < 0) {
      return FT_IO_ERROR;
    }
  }
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs) {
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  if (latencyMs == 0) return FT_INVALID_PARAMETER;
  return FromLibftdi(ftdi_set_latency_timer(board->ftdi, latencyMs));
}

FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  // The library runs the link without flow control, so that is the one mode
  // this layer sets.
  (void)xon;
  (void)xoff;
  if (flow != FT_FLOW_NONE) return FT_INVALID_PARAMETER;
  return FromLibftdi(ftdi_setflowctrl(board->ftdi, SIO_DISABLE_FLOW_CTRL));
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  if (baud == 0 || baud > INT_MAX) return FT_INVALID_BAUD_RATE;
  const int result = ftdi_set_baudrate(board->ftdi, static_cast<int>(baud));
  if (result == -1) return FT_INVALID_BAUD_RATE;  // no divisor comes near enough
  return FromLibftdi(result);
}

FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  // Word lengths 7 and 8, stop bits 1 (0) and 2 (2), parity none, odd, even,
  // mark and space (0 to 4): the chip's request takes the same numbers.
  if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4) {
    return FT_INVALID_PARAMETER;
  }
  return FromLibftdi(ftdi_set_line_property(board->ftdi, static_cast<ftdi_bits_type>(wordLength),
                                            static_cast<ftdi_stopbits_type>(stopBits),
                                            static_cast<ftdi_parity_type>(parity)));
}

FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) {
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  return FromLibftdi(ftdi_setdtr(board->ftdi, 1));
}

FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  if (written == nullptr || (buffer == nullptr && length > 0) || length > INT_MAX) return FT_INVALID_PARAMETER;
  *written = 0;
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  if (length == 0) return FT_OK;
  int actual = 0;
  const int result =
      libusb_bulk_transfer(board->ftdi->usb_dev, board->writeEndpoint, static_cast<unsigned char *>(buffer),
                           static_cast<int>(length), &actual, board->writeTimeoutMs);
  *written = static_cast<uint32_t>(std::max(actual, 0));
  // After a time-out the count says how much of the request the chip took.
  return result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_TIMEOUT ? FT_OK : FT_IO_ERROR;
}

FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  if (received == nullptr || (buffer == nullptr && length > 0)) return FT_INVALID_PARAMETER;
  *received = 0;
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  auto *out = static_cast<unsigned char *>(buffer);
  uint32_t got = 0;
  while (got < length && !board->surplus.empty()) {
    out[got++] = board->surplus.front();
    board->surplus.pop_front();
  }
  *received = got;

  // The chip answers every bulk IN transfer within one latency period, with
  // its status bytes alone when nothing has arrived, so the loop needs no
  // sleep; it ends when all bytes are here or the read time-out has passed.
  const bool waitForever = board->readTimeoutMs == 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(board->readTimeoutMs);
  while (got < length) {
    unsigned timeoutMs = 0;  // libusb: no time-out
    if (!waitForever) {
      timeoutMs = RemainingMs(deadline);
      if (timeoutMs == 0) break;
    }
    int actual = 0;
    const int result = libusb_bulk_transfer(board->ftdi->usb_dev, board->readEndpoint, board->transfer, kTransferBytes,
                                            &actual, timeoutMs);
    const uint32_t taken = TakeData(*board, actual, out + got, length - got);
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_TIMEOUT) {
      // A read that fails takes nothing: every byte that arrived, in this
      // call and in the failed transfer, waits in order for the next read.
      board->surplus.insert(board->surplus.begin(), out, out + got + taken);
      *received = 0;
      return FT_IO_ERROR;
    }
    got += taken;
    *received = got;
  }
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus) {
  if (modemStatus == nullptr) return FT_INVALID_PARAMETER;
  FT_STATUS status;
  Board *board = Linked(handle, status);
  if (board == nullptr) return status;
  unsigned short lines = 0;
  if (ftdi_poll_modem_status(board->ftdi, &lines) < 0) return FT_IO_ERROR;
  // The modem lines in the low byte (its low four bits are no lines and are
  // cleared), the line status in the byte above.
  *modemStatus = lines & 0xFFF0u;
  return FT_OK;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
  Board *board = AsBoard(handle);
  if (board == nullptr) return FT_INVALID_HANDLE;
  // Releases the interface and gives the kernel's serial driver back.
  const int result = board->linked ? ftdi_usb_close(board->ftdi) : 0;
  Free(board);
  return FromLibftdi(result);
}

}  // extern "C"

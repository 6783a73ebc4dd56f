/*
 * Simulates an FTDI-style device driver in memory, so the code that calls the FT_ functions can
 * run without hardware. Each C entry point at the bottom forwards to the one shared Driver, which
 * takes the next scheduled fault, checks the handle, acts on the simulated device and logs an
 * Event whose status becomes the return value. Misuse by the caller is collected as text in
 * violations_ rather than stopping the run. Written requests queue reply bytes on the device, and
 * later reads drain them. Reset, then Attach, prepares a fresh scenario.
 */
#include "fuzz_driver.h"

#include <algorithm>
#include <cstring>

namespace fuzzdrv {

// The text goes into violation messages, so it matches the exported function's name. The switch
// has no default, which lets a compiler warn when a new Op lacks a case; "?" covers values outside
// the enumerators.
const char *Name(Op op) {
  switch (op) {
    case Op::List: return "FT_ListDevices";
    case Op::Open: return "FT_Open";
    case Op::SetTimeouts: return "FT_SetTimeouts";
    case Op::GetInfo: return "FT_GetDeviceInfo";
    case Op::Latency: return "FT_SetLatencyTimer";
    case Op::Flow: return "FT_SetFlowControl";
    case Op::Baud: return "FT_SetBaudRate";
    case Op::Format: return "FT_SetDataCharacteristics";
    case Op::Dtr: return "FT_SetDtr";
    case Op::Write: return "FT_Write";
    case Op::Read: return "FT_Read";
    case Op::Modem: return "FT_GetModemStatus";
    case Op::Close: return "FT_Close";
  }
  return "?";
}

Driver &driver() {
  static Driver *instance = new Driver;  // never destroyed: the library closes handles at exit
  return *instance;
}

// calls_ and nextHandle_ are left running. Fault keys are therefore compared with a call number
// that does not restart at zero here, and a handle kept from before the reset does not match one
// opened after it.
void Driver::Reset() {
  devices_.clear();
  listed_.clear();
  open_.clear();
  faults_.clear();
  listExtra_ = 0;
  optionReply_ = 0;
  events_.clear();
  violations_.clear();
}

// Returns the device's permanent number, or -1 when the list is full. The limit applies to listed
// devices, so a removal makes room again although devices_ keeps its entry.
int Driver::Attach(Device device) {
  if (listed_.size() >= kMaxDevices) return -1;
  devices_.push_back(std::move(device));
  const int number = static_cast<int>(devices_.size() - 1);
  listed_.push_back(number);
  return number;
}

// Takes a position in the current list, not a device number. The entry in devices_ stays because
// open handles still refer to it by number; only the flag changes, which makes later reads, writes
// and modem queries fail. Later devices move down: with devices 0, 1, 2 listed, removing position
// 0 makes index 0 open device 1.
void Driver::Remove(std::size_t listed) {
  if (listed >= listed_.size()) return;
  devices_[static_cast<std::size_t>(listed_[listed])].removed = true;
  listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(listed));
}

int Driver::DeviceOf(FT_HANDLE handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? -1 : it->second;
}

// Every driver operation calls this exactly once, before checking its handle, so failing calls
// also use up a number and the schedule stays aligned. A fault is erased when taken and so fires
// once.
Fault Driver::TakeFault() {
  const uint64_t call = calls_++;
  auto it = faults_.find(call);
  if (it == faults_.end()) return {};
  Fault fault = it->second;
  faults_.erase(it);
  return fault;
}

// Stores the handle before the lookup, so the log shows it even when it is unknown. A removed
// device is still returned, and callers that care must test removed themselves.
Device *Driver::Live(Event &event, FT_HANDLE handle) {
  event.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back(std::string(Name(event.op)) + " on a handle that is not open");
    return nullptr;
  }
  event.device = it->second;
  return &devices_[static_cast<std::size_t>(it->second)];
}

FT_STATUS Driver::Record(Event event) {
  events_.push_back(std::move(event));
  // The argument has been moved from, so the status is read from the stored event.
  return events_.back().status;
}

// Gives the number of reply bytes for a request, chosen by its first byte. For 'D' the size and
// second byte matter too: five bytes with 'x' second give 16, three bytes with 'y' second give 32,
// any other form gives 1.
uint32_t ReplyLength(const Bytes &request) {
  if (request.empty()) return 0;
  switch (request[0]) {
    case '@': return 2;
    case 'A': return 4;
    case 'G':
    case 'T':
    case '\\': return 2;
    case 'H': return 6;
    case 'L': return 4;
    case 'P':
    case 'X': return 3;
    case 'g':
    case '{': return 0;
    case 'D':
      if (request.size() == 5 && request[1] == 'x') return 16;
      if (request.size() == 3 && request[1] == 'y') return 32;
      return 1;
    default: return 1;  // every command is acknowledged with one byte
  }
}

// The request must not be empty, since its first byte is read unchecked; Write ensures this by
// testing length > 0.
Bytes Driver::Answer(const Device &device, const Bytes &request) const {
  uint32_t length = ReplyLength(request);
  if (request[0] == 'D' && optionReply_ != 0) length = optionReply_;
  Bytes reply(length);
  // Predictable filler that wraps at 256: seed 250 gives 250, 11, 28.
  for (uint32_t i = 0; i < length; ++i) reply[i] = static_cast<uint8_t>(device.seed + 17 * i);
  if (request[0] == '@') reply = {device.boardId, device.byte2};
  if (request[0] == 'b' && (device.seed & 1) == 0) reply = {0x80};
  return reply;
}

FT_STATUS Driver::List(void *count, void *unused, uint32_t flags) {
  Event event(Op::List);
  auto fault = TakeFault();
  if (unused != nullptr || flags != FT_LIST_NUMBER_ONLY) violations_.push_back("FT_ListDevices with other arguments");
  if (fault.status != FT_OK) {
    event.status = fault.status;
  } else {
    // A nonzero listExtra_ makes the reported count disagree with the real list, so a caller
    // trusting it can try an index that OpenIndex refuses.
    event.count = static_cast<uint32_t>(listed_.size()) + listExtra_;
    *static_cast<uint32_t *>(count) = event.count;
  }
  return Record(std::move(event));
}

// The index is a position in the list as it is now, translated to a device number before anything
// is stored. On failure the caller's handle is left untouched.
FT_STATUS Driver::OpenIndex(int index, FT_HANDLE *handle) {
  Event event(Op::Open);
  event.index = static_cast<uint32_t>(index);
  auto fault = TakeFault();
  if (fault.status != FT_OK) {
    event.status = fault.status;
  } else if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) {
    event.status = kNotOpened;  // it went away since the listing
  } else {
    const int number = listed_[static_cast<std::size_t>(index)];
    // One open handle per device: a second open fails until Close erases the first entry.
    const bool busy = std::any_of(open_.begin(), open_.end(), [&](auto &entry) { return entry.second == number; });
    if (busy) {
      event.status = kNotOpened;
    } else {
      FT_HANDLE opened = reinterpret_cast<FT_HANDLE>(nextHandle_);
      nextHandle_ += 0x10;
      open_[opened] = number;
      *handle = opened;
      event.handle = opened;
      event.device = number;
    }
  }
  return Record(std::move(event));
}

// Shared by the setting calls, whose values are neither checked nor logged. A bad handle takes
// precedence over a scheduled fault, and a removed device still accepts these calls.
FT_STATUS Driver::Simple(Op op, FT_HANDLE handle) {
  Event event(op);
  auto fault = TakeFault();
  if (Live(event, handle) == nullptr) {
    event.status = kInvalidHandle;
  } else if (fault.status != FT_OK) {
    event.status = fault.status;
  }
  return Record(std::move(event));
}

FT_STATUS Driver::GetInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                          void *unused) {
  Event event(Op::GetInfo);
  auto fault = TakeFault();
  if (unused != nullptr) violations_.push_back("FT_GetDeviceInfo with a last argument");
  Device *device = Live(event, handle);
  if (device == nullptr) {
    event.status = kInvalidHandle;
  } else if (fault.status != FT_OK) {
    event.status = fault.status;
  } else {
    *type = 5;
    *id = 0x04036001;
    // The whole of both buffers is written: a smaller buffer shows at once.
    std::memset(serial, 0xEE, 16);
    // Fills all 16 bytes with no terminator, so a caller that treats the field as a C string
    // without a bound would run past it.
    if (device->unterminatedSerial) {
      std::memset(serial, 'S', 16);
    } else {
      const std::size_t n = std::min<std::size_t>(device->serial.size(), 15);
      std::memcpy(serial, device->serial.data(), n);
      serial[n] = '\0';
    }
    std::memset(description, 0xEE, 64);
    const std::size_t n = std::min<std::size_t>(device->description.size(), 63);
    std::memcpy(description, device->description.data(), n);
    description[n] = '\0';
    // Logs the text after truncation to 63 characters, so it equals what the caller received.
    event.description.assign(description, n);
  }
  return Record(std::move(event));
}

FT_STATUS Driver::Write(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written) {
  Event event(Op::Write);
  event.requested = length;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // Copied before any check, so failed writes are logged with their data too. After a short write,
  // bytes still holds the whole request and count tells how much was accepted.
  event.bytes.assign(bytes, bytes + length);
  auto fault = TakeFault();
  Device *device = Live(event, handle);
  if (device == nullptr) {
    event.status = kInvalidHandle;
  } else if (device->removed) {
    event.status = kIoError;
  } else if (fault.status != FT_OK) {
    event.status = fault.status;
  } else {
    event.count = fault.capped ? std::min(fault.cap, length) : length;
    *written = event.count;
    // Only a complete write is answered. With length 5 and a cap of 3, the count is 3, the status
    // stays FT_OK and nothing is queued.
    if (event.count == length && length > 0 && device->autoReply) {
      const Bytes reply = Answer(*device, event.bytes);
      device->pending.insert(device->pending.end(), reply.begin(), reply.end());
    }
  }
  return Record(std::move(event));
}

FT_STATUS Driver::Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  Event event(Op::Read);
  event.requested = length;
  auto fault = TakeFault();
  Device *device = Live(event, handle);
  if (device == nullptr) {
    event.status = kInvalidHandle;
  } else if (device->removed) {
    event.status = kIoError;
  } else if (fault.status != FT_OK) {
    event.status = fault.status;
  } else {
    // The smallest limit wins: length 10, dribble 4, cap 3 and 8 bytes pending deliver 3 and leave
    // 5 for later reads. With nothing pending the read succeeds with a count of 0.
    uint32_t limit = std::min(length, device->dribble);
    if (fault.capped) limit = std::min(limit, fault.cap);
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(limit, device->pending.size()));
    auto *out = static_cast<uint8_t *>(buffer);
    // The whole buffer asked for is written, the bytes past the count with
    // junk: a buffer shorter than the length shows at once.
    std::memset(out, 0xEE, length);
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = device->pending.front();
      device->pending.pop_front();
    }
    event.bytes.assign(out, out + n);
    event.count = n;
    *received = n;
  }
  return Record(std::move(event));
}

FT_STATUS Driver::Modem(FT_HANDLE handle, uint32_t *status) {
  Event event(Op::Modem);
  auto fault = TakeFault();
  Device *device = Live(event, handle);
  if (device == nullptr) {
    event.status = kInvalidHandle;
  } else if (device->removed) {
    event.status = kIoError;
  } else if (fault.status != FT_OK) {
    event.status = fault.status;
  } else {
    *status = device->modem;
    // The modem value is logged in count, as this operation has no byte count.
    event.count = device->modem;
  }
  return Record(std::move(event));
}

// Works on a removed device as well, so its handle can still be released.
FT_STATUS Driver::Close(FT_HANDLE handle) {
  Event event(Op::Close);
  auto fault = TakeFault();
  event.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back("FT_Close on a handle that is not open");
    event.status = kInvalidHandle;
  } else {
    event.device = it->second;
    // The handle is dropped even when a fault makes the call report failure, so closing it again
    // counts as a violation.
    open_.erase(it);
    if (fault.status != FT_OK) event.status = fault.status;
  }
  return Record(std::move(event));
}

}  // namespace fuzzdrv

using fuzzdrv::driver;
using fuzzdrv::Op;

extern "C" {

// C linkage keeps these names unmangled, so callers of the driver's C interface link to the
// simulation.
FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  return driver().List(count, unused, flags);
}
FT_STATUS FT_CALL FT_Open(int index, FT_HANDLE *handle) { return driver().OpenIndex(index, handle); }
// The unnamed parameters here and in the setters below are ignored; only the call and its handle
// reach the log.
FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t, uint32_t) {
  return driver().Simple(Op::SetTimeouts, handle);
}
FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                                   void *unused) {
  return driver().GetInfo(handle, type, id, serial, description, unused);
}
FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t) { return driver().Simple(Op::Latency, handle); }
FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t, uint8_t, uint8_t) {
  return driver().Simple(Op::Flow, handle);
}
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t) { return driver().Simple(Op::Baud, handle); }
FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t, uint8_t, uint8_t) {
  return driver().Simple(Op::Format, handle);
}
FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) { return driver().Simple(Op::Dtr, handle); }
FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  return driver().Write(handle, buffer, length, written);
}
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  return driver().Read(handle, buffer, length, received);
}
FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *status) { return driver().Modem(handle, status); }
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) { return driver().Close(handle); }

}  // extern "C"

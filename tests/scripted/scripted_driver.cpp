/*
 * Stands in for the FTDI D2XX driver: C functions with the driver's names forward to one shared
 * in-memory Bus, so the library under test talks to scripted devices. A driver call takes the
 * fault planned for it, if there is one, resolves its handle to a device index, acts on that
 * device and ends in Record, which logs it even when it failed. A full write queues the device's
 * reply, and later reads drain that queue. A call on a handle that is not open gets an error
 * status and also leaves an entry in violations_, so a test can detect it afterwards.
 */
#include "scripted_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace scripted {

// The switch has no default, so a compiler can warn when a new Op lacks its name; "?" is left for
// values outside the enumeration.
const char *Name(Op op) {
  switch (op) {
    case Op::ListDevices: return "FT_ListDevices";
    case Op::Open: return "FT_Open";
    case Op::SetTimeouts: return "FT_SetTimeouts";
    case Op::GetDeviceInfo: return "FT_GetDeviceInfo";
    case Op::SetLatencyTimer: return "FT_SetLatencyTimer";
    case Op::SetFlowControl: return "FT_SetFlowControl";
    case Op::SetBaudRate: return "FT_SetBaudRate";
    case Op::SetDataCharacteristics: return "FT_SetDataCharacteristics";
    case Op::SetDtr: return "FT_SetDtr";
    case Op::Write: return "FT_Write";
    case Op::Read: return "FT_Read";
    case Op::GetModemStatus: return "FT_GetModemStatus";
    case Op::Close: return "FT_Close";
  }
  return "?";
}

// The bus is built on first use, so tests may call this during static initialisation.
Bus &bus() {
  static Bus *instance = new Bus;  // never destroyed: the library may close handles at exit
  return *instance;
}

// nextHandle_ is left alone on purpose of uniqueness: a handle kept from before the reset matches
// no new one and shows up as a violation.
void Bus::Reset() {
  devices_.clear();
  log_.clear();
  open_.clear();
  opFaults_.clear();
  opCounts_.clear();
  positionFaults_.clear();
  violations_.clear();
  listStatus_.reset();
}

// The returned index is the number FT_Open takes and the one logged as the call's device.
int Bus::Attach(Device device) {
  devices_.push_back(std::move(device));
  return static_cast<int>(devices_.size() - 1);
}

// The board answers '@' with two bytes, its ID and byte2. An empty serial is replaced by one made
// from the ID: 3 gives "HX000003".
int Bus::AttachBoard(int id, uint8_t byte2, std::string serial) {
  Device board;
  board.replies['@'] = {static_cast<uint8_t>(id), byte2};
  char name[16];
  std::snprintf(name, sizeof name, "HX%06d", id);
  board.serial = serial.empty() ? name : serial;
  return Attach(std::move(board));
}

// nth counts from the calls of this op already made, with 0 for the next one: after three writes,
// nth 0 is stored under ordinal 3.
void Bus::FailNth(Op op, int nth, Fault fault) { opFaults_[op][opCounts_[op] + nth] = fault; }

// Must run once per driver call and before Record, because log_.size() is then the position this
// call will get in the log. It also advances the op's ordinal, even for a call that goes on to
// fail. If both kinds of fault match, the one set by FailNth wins and is used up, while the
// position fault stays in its map.
std::optional<Fault> Bus::TakeFault(Op op) {
  const int ordinal = opCounts_[op]++;
  std::optional<Fault> fault;
  if (auto it = positionFaults_.find(log_.size()); it != positionFaults_.end()) fault = it->second;
  auto &faults = opFaults_[op];
  if (auto it = faults.find(ordinal); it != faults.end()) {
    fault = it->second;
    faults.erase(it);
  }
  return fault;
}

// Fills in the call's handle and device for the log. A result of -1 means the handle is not open,
// and the caller must then not index devices_.
int Bus::DeviceOf(FT_HANDLE handle, Call &call) {
  call.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back(std::string(Name(call.op)) + " on a handle that is not open");
    return -1;
  }
  call.device = it->second;
  return it->second;
}

// The status is read back from the log because call has been moved from.
FT_STATUS Bus::Record(Call call) {
  log_.push_back(std::move(call));
  return log_.back().status;
}

// A planned fault outranks listStatus_, which applies to every call while it is set. In both cases
// *count is left unwritten.
FT_STATUS Bus::ListDevices(void *count, void *unused, uint32_t flags) {
  Call call(Op::ListDevices);
  call.args = {flags, unused == nullptr ? 0u : 1u};
  auto fault = TakeFault(Op::ListDevices);
  if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else if (listStatus_) {
    call.status = *listStatus_;
  } else {
    call.count = static_cast<uint32_t>(devices_.size());
    *static_cast<uint32_t *>(count) = call.count;
  }
  return Record(std::move(call));
}

// The index is logged as the device even when the open is refused, so CallsTo finds failed
// attempts too. *handle is written on success only.
FT_STATUS Bus::Open(int index, FT_HANDLE *handle) {
  Call call(Op::Open);
  call.args = {static_cast<uint32_t>(index)};
  call.device = index;
  auto fault = TakeFault(Op::Open);
  const bool exists = index >= 0 && static_cast<std::size_t>(index) < devices_.size();
  const bool busy = std::any_of(open_.begin(), open_.end(), [&](auto &entry) { return entry.second == index; });
  if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else if (!exists) {
    call.status = kDeviceNotFound;
  } else if (busy) {
    call.status = kDeviceNotOpened;  // one process at a time, as a real driver
  } else {
    FT_HANDLE opened = reinterpret_cast<FT_HANDLE>(nextHandle_);
    // Values only move forward, so a closed handle is not handed out again and late use of it can
    // be told from use of a newer one.
    nextHandle_ += 0x10;
    open_[opened] = index;
    *handle = opened;
    call.handle = opened;
  }
  return Record(std::move(call));
}

// Serves the settings calls, whose arguments are logged but change nothing in the device. The
// handle is checked before the fault, so a bad handle is reported even when a failure was planned.
FT_STATUS Bus::Simple(Op op, FT_HANDLE handle, std::vector<uint32_t> args) {
  Call call(op);
  call.args = std::move(args);
  auto fault = TakeFault(op);
  if (DeviceOf(handle, call) < 0) {
    call.status = kInvalidHandle;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  }
  return Record(std::move(call));
}

FT_STATUS Bus::GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                             void *unused) {
  Call call(Op::GetDeviceInfo);
  call.args = {unused == nullptr ? 0u : 1u};
  auto fault = TakeFault(Op::GetDeviceInfo);
  const int index = DeviceOf(handle, call);
  if (index < 0) {
    call.status = kInvalidHandle;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else {
    const Device &device = devices_[static_cast<std::size_t>(index)];
    *type = 5;  // an FT232R
    *id = 0x04036001;
    // At most 15 characters and the terminator are written, 16 bytes in all:
    // "SERIAL-LONGER-THAN-15" arrives as "SERIAL-LONGER-T". The description is cut likewise to 63
    // plus the terminator.
    const std::size_t serialLength = std::min<std::size_t>(device.serial.size(), 15);
    std::memcpy(serial, device.serial.data(), serialLength);
    serial[serialLength] = '\0';
    const std::size_t descriptionLength = std::min<std::size_t>(device.description.size(), 63);
    std::memcpy(description, device.description.data(), descriptionLength);
    description[descriptionLength] = '\0';
  }
  return Record(std::move(call));
}

FT_STATUS Bus::Write(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written) {
  Call call(Op::Write);
  call.requested = length;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // The whole request is logged up front, so failed and short writes still show what was asked;
  // count tells how much was accepted.
  call.bytes.assign(bytes, bytes + length);
  auto fault = TakeFault(Op::Write);
  const int index = DeviceOf(handle, call);
  if (index < 0) {
    call.status = kInvalidHandle;
  } else if (devices_[static_cast<std::size_t>(index)].unplugged) {
    call.status = kIoError;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else {
    // A planned count shortens the write but keeps FT_OK: 15 bytes with count 7 reports 7 written.
    call.count = fault && fault->count ? std::min(*fault->count, length) : length;
    *written = call.count;
    Device &device = devices_[static_cast<std::size_t>(index)];
    // A short write reaches neither received nor the reply lookup, so a following read finds
    // nothing new. The length test also protects bytes[0] below.
    if (call.count == length && length > 0) {
      device.received.push_back(call.bytes);
      Bytes reply;
      // A responder sees the whole request and replaces the table of replies, which looks at the
      // first byte alone.
      if (device.responder) {
        reply = device.responder(call.bytes);
      } else if (auto it = device.replies.find(call.bytes[0]); it != device.replies.end()) {
        reply = it->second;
      }
      // Replies are appended, so bytes left unread from an earlier request come out first.
      device.pending.insert(device.pending.end(), reply.begin(), reply.end());
    }
  }
  return Record(std::move(call));
}

FT_STATUS Bus::Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  Call call(Op::Read);
  call.requested = length;
  auto fault = TakeFault(Op::Read);
  const int index = DeviceOf(handle, call);
  if (index < 0) {
    call.status = kInvalidHandle;
  } else if (devices_[static_cast<std::size_t>(index)].unplugged) {
    call.status = kIoError;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else {
    Device &device = devices_[static_cast<std::size_t>(index)];
    uint32_t limit = length;
    if (fault && fault->count) limit = std::min(limit, *fault->count);
    // A read does not wait: it gives the smallest of the requested length, the planned count and
    // what is queued. With 5 bytes queued and a count of 2, it returns 2 and leaves 3 for the next
    // read. Nothing queued gives FT_OK with 0 bytes, the picture of a time-out.
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(limit, device.pending.size()));
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = device.pending.front();
      device.pending.pop_front();
    }
    call.bytes.assign(out, out + n);
    call.count = n;
    *received = n;
  }
  return Record(std::move(call));
}

FT_STATUS Bus::GetModemStatus(FT_HANDLE handle, uint32_t *status) {
  Call call(Op::GetModemStatus);
  auto fault = TakeFault(Op::GetModemStatus);
  const int index = DeviceOf(handle, call);
  if (index < 0) {
    call.status = kInvalidHandle;
  } else if (devices_[static_cast<std::size_t>(index)].unplugged) {
    call.status = kIoError;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else {
    *status = devices_[static_cast<std::size_t>(index)].modemStatus;
    // The modem status is kept in count for tests that inspect the log; Transcript does not print
    // it for this op.
    call.count = *status;
  }
  return Record(std::move(call));
}

// Looks the handle up itself instead of through DeviceOf, to report a repeated close in its own
// words.
FT_STATUS Bus::Close(FT_HANDLE handle) {
  Call call(Op::Close);
  auto fault = TakeFault(Op::Close);
  call.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back("FT_Close on a handle that is not open (a second close?)");
    call.status = kInvalidHandle;
  } else {
    call.device = it->second;
    // Erasing also ends the busy state in Open, so the device can be opened again even after a
    // close that reported an error.
    open_.erase(it);  // never usable again, whatever the status
    if (fault && fault->status != FT_OK) call.status = fault->status;
  }
  return Record(std::move(call));
}

std::vector<Call> Bus::Calls(Op op) const {
  std::vector<Call> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls), [op](const Call &c) { return c.op == op; });
  return calls;
}

// Calls are matched by the logged device index, so those made on a handle that was not open are
// not attributed to the device they once belonged to.
std::vector<Call> Bus::CallsTo(int device) const {
  std::vector<Call> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls),
               [device](const Call &c) { return c.device == device; });
  return calls;
}

// Includes writes that failed or were cut short, with the full bytes requested.
std::vector<std::string> Bus::Writes() const {
  std::vector<std::string> writes;
  for (const Call &call : log_) {
    if (call.op == Op::Write) writes.push_back(Hex(call.bytes));
  }
  return writes;
}

// These are the lengths asked for, not the bytes received.
std::vector<uint32_t> Bus::ReadLengths() const {
  std::vector<uint32_t> lengths;
  for (const Call &call : log_) {
    if (call.op == Op::Read) lengths.push_back(call.requested);
  }
  return lengths;
}

// A read appears as, for example, "3: FT_Read dev 0 n=2 [03 33] count=2 -> 0", the last number
// being the status.
std::string Bus::Transcript() const {
  std::ostringstream out;
  for (std::size_t i = 0; i < log_.size(); ++i) {
    const Call &call = log_[i];
    out << i << ": " << Name(call.op) << " dev " << call.device;
    for (uint32_t arg : call.args) out << ' ' << arg;
    if (call.op == Op::Write || call.op == Op::Read) {
      out << " n=" << call.requested << " [" << Hex(call.bytes) << "] count=" << call.count;
    }
    out << " -> " << call.status << '\n';
  }
  return out.str();
}

std::string Hex(const Bytes &bytes) {
  std::string text;
  // Four bytes hold the longest piece, a space, two digits and the terminator.
  char byte[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

// Reverses Hex: "06 80" gives the bytes 0x06 and 0x80. Tokens are split at white space, and one
// that does not start as a hexadecimal number makes std::stoul throw.
Bytes FromHex(const std::string &hex) {
  Bytes bytes;
  std::istringstream in(hex);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

}  // namespace scripted

// The driver's C entry points.
using scripted::bus;
using scripted::Op;

extern "C" {

// C linkage and the driver's own signatures let the library link against these functions
// unchanged.
FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  return bus().ListDevices(count, unused, flags);
}
FT_STATUS FT_CALL FT_Open(int index, FT_HANDLE *handle) { return bus().Open(index, handle); }
// The time-outs are recorded as arguments and have no effect on Read.
FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs) {
  return bus().Simple(Op::SetTimeouts, handle, {readMs, writeMs});
}
FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                                   void *unused) {
  return bus().GetDeviceInfo(handle, type, id, serial, description, unused);
}
FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
  return bus().Simple(Op::SetLatencyTimer, handle, {ms});
}
FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  return bus().Simple(Op::SetFlowControl, handle, {flow, xon, xoff});
}
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
  return bus().Simple(Op::SetBaudRate, handle, {baud});
}
FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop, uint8_t parity) {
  return bus().Simple(Op::SetDataCharacteristics, handle, {bits, stop, parity});
}
FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) { return bus().Simple(Op::SetDtr, handle, {}); }
FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  return bus().Write(handle, buffer, length, written);
}
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  return bus().Read(handle, buffer, length, received);
}
FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *status) { return bus().GetModemStatus(handle, status); }
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) { return bus().Close(handle); }

}  // extern "C"

// A scripted D2XX driver for tests: attaches devices, records every driver
// call with its handle, arguments and bytes, and plays scripted statuses,
// partial writes and short reads. A short read models a time-out without any
// waiting. Calls on handles that are not open, and second closes, are
// recorded as violations.
#ifndef HALVEX_TESTS_SCRIPTED_DRIVER_H
#define HALVEX_TESTS_SCRIPTED_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/d2xx.h"

namespace scripted {

using Bytes = std::vector<uint8_t>;

// Error statuses the driver plays.
inline constexpr FT_STATUS kInvalidHandle = FT_INVALID_HANDLE;
inline constexpr FT_STATUS kDeviceNotFound = FT_DEVICE_NOT_FOUND;
inline constexpr FT_STATUS kDeviceNotOpened = FT_DEVICE_NOT_OPENED;
inline constexpr FT_STATUS kIoError = FT_IO_ERROR;

enum class Op {
  ListDevices,
  Open,
  SetTimeouts,
  GetDeviceInfo,
  SetLatencyTimer,
  SetFlowControl,
  SetBaudRate,
  SetDataCharacteristics,
  SetDtr,
  Write,
  Read,
  GetModemStatus,
  Close,
};
const char *Name(Op op);

// One driver call as the library made it.
struct Call {
  explicit Call(Op o) : op(o) {}
  Op op;
  int device = -1;             // the device behind the handle (or the index opened), -1 if none
  FT_HANDLE handle = nullptr;  // for Open: the handle given out
  std::vector<uint32_t> args;  // the numeric arguments, in order
  uint32_t requested = 0;      // Write and Read: the length N asked for
  Bytes bytes;                 // Write: the N bytes passed; Read: the bytes delivered
  FT_STATUS status = FT_OK;    // what the driver returned
  uint32_t count = 0;          // Write and Read: the count reported
};

// What the driver does with one call: an error status, or for a write or a
// read, at most `count` bytes accepted or delivered.
struct Fault {
  FT_STATUS status = FT_OK;
  std::optional<uint32_t> count;
};

struct Device {
  std::string description = "PORTBOX";  // reported as given, up to 63 bytes
  std::string serial = "HX000000";      // reported as given, up to 15 bytes
  // Reply queued after every whole request, keyed by its first byte.
  std::map<uint8_t, Bytes> replies;
  // Called instead of `replies` when set; returns the reply to queue.
  std::function<Bytes(const Bytes &request)> responder;
  std::deque<uint8_t> pending;  // reply bytes waiting to be read
  uint32_t modemStatus = 0;
  bool unplugged = false;       // reads and writes report an I/O error
  std::vector<Bytes> received;  // every whole request, in order
};

class Bus {
 public:
  // Detaches every device, forgets the log, faults and violations. Open
  // handles are forgotten too: call it only after the library closed them.
  void Reset();

  // Attaches a device of any description; returns its enumeration index.
  int Attach(Device device);
  // Attaches a board that answers the identity request with id and byte2.
  int AttachBoard(int id, uint8_t byte2 = 0x5A, std::string serial = "");
  Device &device(int index) { return devices_.at(static_cast<std::size_t>(index)); }
  std::size_t DeviceCount() const { return devices_.size(); }

  // The nth call of op from now on (0 is the next) plays the fault.
  void FailNth(Op op, int nth, Fault fault);
  void Fail(Op op, FT_STATUS status, int nth = 0) { FailNth(op, nth, {status, {}}); }
  void Short(Op op, uint32_t count, int nth = 0) { FailNth(op, nth, {FT_OK, count}); }
  // The call at this position of the log plays the fault.
  void FailAt(std::size_t position, Fault fault) { positionFaults_[position] = fault; }
  void SetListStatus(FT_STATUS status) { listStatus_ = status; }

  const std::vector<Call> &log() const { return log_; }
  void ClearLog() { log_.clear(); }
  // Calls of one kind, or those addressed to one device.
  std::vector<Call> Calls(Op op) const;
  std::vector<Call> CallsTo(int device) const;
  // The bytes of every write since the log was cleared, as hex strings.
  std::vector<std::string> Writes() const;
  // The lengths asked for by every read since the log was cleared.
  std::vector<uint32_t> ReadLengths() const;
  // One line per call, for failure messages.
  std::string Transcript() const;

  const std::vector<std::string> &violations() const { return violations_; }
  std::size_t OpenHandles() const { return open_.size(); }
  bool IsOpen(FT_HANDLE handle) const { return open_.count(handle) != 0; }
  // The enumeration index behind an open handle, or -1.
  int DeviceOfHandle(FT_HANDLE handle) const {
    auto it = open_.find(handle);
    return it == open_.end() ? -1 : it->second;
  }

  // The driver entry points forward here.
  FT_STATUS ListDevices(void *count, void *unused, uint32_t flags);
  FT_STATUS Open(int index, FT_HANDLE *handle);
  FT_STATUS Simple(Op op, FT_HANDLE handle, std::vector<uint32_t> args);
  FT_STATUS GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                          void *unused);
  FT_STATUS Write(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written);
  FT_STATUS Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);
  FT_STATUS GetModemStatus(FT_HANDLE handle, uint32_t *status);
  FT_STATUS Close(FT_HANDLE handle);

 private:
  std::optional<Fault> TakeFault(Op op);
  int DeviceOf(FT_HANDLE handle, Call &call);
  FT_STATUS Record(Call call);

  std::vector<Device> devices_;
  std::vector<Call> log_;
  std::map<FT_HANDLE, int> open_;
  std::map<Op, std::map<int, Fault>> opFaults_;
  std::map<Op, int> opCounts_;
  std::map<std::size_t, Fault> positionFaults_;
  std::vector<std::string> violations_;
  std::optional<FT_STATUS> listStatus_;
  uintptr_t nextHandle_ = 0x1000;
};

// The one bus behind the driver entry points.
Bus &bus();

// "49 00 FF" from bytes, and back.
std::string Hex(const Bytes &bytes);
Bytes FromHex(const std::string &hex);

}  // namespace scripted

#endif  // HALVEX_TESTS_SCRIPTED_DRIVER_H

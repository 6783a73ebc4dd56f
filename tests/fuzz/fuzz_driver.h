// A driver for fuzzing: devices that the input attaches, removes and
// scripts (replies, late and short replies, statuses), behind the same 13
// operations as every other driver. Every call is recorded so that the
// harness can check what the library did during one entry point; calls on
// handles that are not open are recorded as violations.
#ifndef HALVEX_TESTS_FUZZ_FUZZ_DRIVER_H
#define HALVEX_TESTS_FUZZ_FUZZ_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "driver/d2xx.h"

namespace fuzzdrv {

using Bytes = std::vector<uint8_t>;

inline constexpr FT_STATUS kIoError = FT_IO_ERROR;
inline constexpr FT_STATUS kNotOpened = FT_DEVICE_NOT_OPENED;
inline constexpr FT_STATUS kInvalidHandle = FT_INVALID_HANDLE;
inline constexpr std::size_t kMaxDevices = 8;

enum class Op { List, Open, SetTimeouts, GetInfo, Latency, Flow, Baud, Format, Dtr, Write, Read, Modem, Close };
const char *Name(Op op);

struct Event {
  explicit Event(Op o) : op(o) {}
  Op op;
  int device = -1;             // the device behind the handle, -1 if none
  FT_HANDLE handle = nullptr;  // for Open, the handle given out
  uint32_t index = 0;          // for Open, the enumeration index asked for
  uint32_t requested = 0;      // Write and Read: the length asked for
  uint32_t count = 0;          // Write and Read: the count reported; List: the count
  FT_STATUS status = FT_OK;
  Bytes bytes;              // Write: the bytes passed; Read: the bytes delivered
  std::string description;  // GetInfo: the description reported
};

struct Device {
  std::string description = "PORTBOX";
  std::string serial = "FZ0000";
  bool unterminatedSerial = false;  // fills all 16 serial bytes, no NUL
  bool autoReply = true;            // answers every whole request as a board would
  uint8_t boardId = 0;
  uint8_t byte2 = 0x5A;
  uint8_t seed = 0;               // the reply bytes' pattern
  uint32_t dribble = UINT32_MAX;  // at most this many bytes per read
  uint32_t modem = 0;
  bool removed = false;  // unplugged: I/O reports errors, no longer listed
  std::deque<uint8_t> pending;
};

// What the driver does with one call; the default is nothing special.
struct Fault {
  FT_STATUS status = FT_OK;
  bool capped = false;  // at most `cap` bytes accepted or delivered
  uint32_t cap = 0;
};

class Driver {
 public:
  void Reset();  // only after the library has closed every handle

  int Attach(Device device);        // -1 when full; else the device number
  void Remove(std::size_t listed);  // unplugs the device at this enumeration index
  std::vector<int> &listed() { return listed_; }
  Device &device(int number) { return devices_.at(static_cast<std::size_t>(number)); }
  std::size_t DeviceCount() const { return devices_.size(); }

  // The driver call `ahead` calls from now (0 is the next) plays the fault.
  void FailAhead(uint32_t ahead, Fault fault) { faults_[calls_ + ahead] = fault; }
  void ClearFaults() { faults_.clear(); }
  void SetListExtra(uint32_t extra) { listExtra_ = extra; }
  // Reply length a board gives to the next option requests (0: by sub-command).
  void SetOptionReply(uint32_t length) { optionReply_ = length; }

  std::vector<Event> &events() { return events_; }
  std::vector<std::string> &violations() { return violations_; }
  const std::map<FT_HANDLE, int> &open() const { return open_; }
  int DeviceOf(FT_HANDLE handle) const;

  FT_STATUS List(void *count, void *unused, uint32_t flags);
  FT_STATUS OpenIndex(int index, FT_HANDLE *handle);
  FT_STATUS Simple(Op op, FT_HANDLE handle);
  FT_STATUS GetInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description, void *unused);
  FT_STATUS Write(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written);
  FT_STATUS Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received);
  FT_STATUS Modem(FT_HANDLE handle, uint32_t *status);
  FT_STATUS Close(FT_HANDLE handle);

 private:
  Fault TakeFault();
  Device *Live(Event &event, FT_HANDLE handle);
  Bytes Answer(const Device &device, const Bytes &request) const;
  FT_STATUS Record(Event event);

  std::vector<Device> devices_;
  std::vector<int> listed_;  // device numbers in enumeration order
  std::map<FT_HANDLE, int> open_;
  std::map<uint64_t, Fault> faults_;
  uint64_t calls_ = 0;
  uint32_t listExtra_ = 0;
  uint32_t optionReply_ = 0;
  uintptr_t nextHandle_ = 0x10000;
  std::vector<Event> events_;
  std::vector<std::string> violations_;
};

Driver &driver();

// The reply length a board gives to a request, by its letter (and for the
// option letter, its sub-command); 0 for requests without a reply.
uint32_t ReplyLength(const Bytes &request);

}  // namespace fuzzdrv

#endif  // HALVEX_TESTS_FUZZ_FUZZ_DRIVER_H

// The fake D2XX driver every test and benchmark runs the library over: the
// 13 operations behind one bus of devices.
//
// Recording mode (the default, after Reset): devices are attached, removed
// and scripted; every call is recorded with its handle, arguments and bytes;
// statuses and short counts are played on the nth call of one operation or
// on the call N calls ahead; replies come from a table by request letter, a
// responder, or automatically (a board's reply of the right length); reads
// may be drip-fed a few bytes at a time. A short read models a time-out
// without any waiting. Calls on handles that are not open, and second
// closes, are recorded as violations. The statuses are the seam's: an index
// not listed FT_DEVICE_NOT_FOUND, a device open already FT_DEVICE_NOT_OPENED,
// a handle not open FT_INVALID_HANDLE, an unplugged device FT_IO_ERROR.
//
// Quiet mode (Quiet()): for the benchmarks. Every write is accepted whole and
// every read returns its full length at once, nothing is recorded unless a
// trace is running, and a call costs no more than the call itself.
#ifndef HALVEX_TESTS_SUPPORT_FAKE_DRIVER_H
#define HALVEX_TESTS_SUPPORT_FAKE_DRIVER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/d2xx.h"

// Built as ftd2xx.dll, the driver exports the bus beside the 13 operations.
#if defined(_WIN32) && defined(HALVEX_FAKE_BUILDING)
#define HALVEX_FAKE_API __declspec(dllexport)
#else
#define HALVEX_FAKE_API
#endif

namespace fake {

using Bytes = std::vector<uint8_t>;

enum class Op : uint8_t {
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
HALVEX_FAKE_API const char *Name(Op op);
// The five link settings DioOpen makes, in their order.
HALVEX_FAKE_API bool IsLinkSetting(Op op);

// One driver call as the library made it.
struct Call {
  explicit Call(Op o) : op(o) {}
  Op op;
  int device = -1;             // the device behind the handle (for Open: at the index), -1 if none
  FT_HANDLE handle = nullptr;  // for Open: the handle given out
  uint32_t index = 0;          // for Open: the enumeration index asked for
  std::vector<uint32_t> args;  // the numeric arguments, in order
  uint32_t requested = 0;      // Write and Read: the length N asked for
  Bytes bytes;                 // Write: the N bytes passed; Read: the bytes delivered
  FT_STATUS status = FT_OK;    // what the driver returned
  uint32_t count = 0;          // Write and Read: the count reported; ListDevices: the count
  std::string description;     // GetDeviceInfo: the description reported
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
  bool unterminatedSerial = false;      // fills all 16 serial bytes, no NUL
  // Reply queued after every whole request, keyed by its first byte.
  std::map<uint8_t, Bytes> replies;
  // Called instead of `replies` when set; returns the reply to queue.
  std::function<Bytes(const Bytes &request)> responder;
  // Without a responder or a reply by letter: answers every whole request as
  // a board would, with a reply of its length (AutoReplyLength): the
  // identity request with boardId and byte2, the others with bytes made from
  // seed (a pattern start is confirmed when seed is even).
  bool autoReply = false;
  uint8_t boardId = 0;
  uint8_t byte2 = 0x5A;
  uint8_t seed = 0;
  uint32_t dribble = UINT32_MAX;  // at most this many bytes per read
  std::deque<uint8_t> pending;    // reply bytes waiting to be read
  uint32_t modemStatus = 0;
  bool unplugged = false;       // reads, writes and the modem query report an I/O error
  std::vector<Bytes> received;  // every whole request, in order
};

// The reply length a board gives to a request (0 for none); the table of the
// entry points has the lengths.
HALVEX_FAKE_API uint32_t AutoReplyLength(const Bytes &request);

class HALVEX_FAKE_API Bus {
 public:
  // Detaches every device, forgets the log, faults and violations, and goes
  // back to recording mode. Open handles are forgotten too: call it only
  // after the library closed them.
  void Reset();

  // Attaches a device of any description at the end of the enumeration;
  // returns its number (its enumeration index while none was removed).
  int Attach(Device device);
  // Attaches a board that answers the identity request with id and byte2.
  int AttachBoard(int id, uint8_t byte2 = 0x5A, std::string serial = "");
  // Unplugs the device at this enumeration index: no longer listed, its
  // handles report I/O errors.
  void Remove(std::size_t listedIndex);
  Device &device(int number) { return devices_.at(static_cast<std::size_t>(number)); }
  std::size_t DeviceCount() const { return devices_.size(); }
  // Device numbers in enumeration order.
  const std::vector<int> &listed() const { return listed_; }

  // The nth call of op from now on (0 is the next) plays the fault.
  void FailNth(Op op, int nth, Fault fault);
  void Fail(Op op, FT_STATUS status, int nth = 0) { FailNth(op, nth, {status, {}}); }
  void Short(Op op, uint32_t count, int nth = 0) { FailNth(op, nth, {FT_OK, count}); }
  // The driver call `ahead` calls from now (0 is the next), whatever it is,
  // plays the fault.
  void FailAhead(uint64_t ahead, Fault fault) { aheadFaults_[calls_ + ahead] = fault; }
  void ClearFaults();
  void SetListStatus(FT_STATUS status) { listStatus_ = status; }
  // The listing counts this many devices more than are there (gone since).
  void SetListExtra(uint32_t extra) { listExtra_ = extra; }
  // Automatic replies to requests with this first byte have this length
  // (0: their own length again).
  void SetAutoReplyLength(uint8_t letter, uint32_t length);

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
  // The device behind an open handle, or -1.
  int DeviceOfHandle(FT_HANDLE handle) const {
    auto it = open_.find(handle);
    return it == open_.end() ? -1 : it->second;
  }

  // The driver entry points forward here in recording mode.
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
  Device *Live(Call &call, FT_HANDLE handle);
  Bytes Answer(const Device &device, const Bytes &request) const;
  FT_STATUS Record(Call call);

  std::vector<Device> devices_;
  std::vector<int> listed_;
  std::vector<Call> log_;
  std::map<FT_HANDLE, int> open_;
  std::map<Op, std::map<int, Fault>> opFaults_;
  std::map<Op, int> opCounts_;
  std::map<uint64_t, Fault> aheadFaults_;
  uint64_t calls_ = 0;
  std::vector<std::string> violations_;
  std::optional<FT_STATUS> listStatus_;
  uint32_t listExtra_ = 0;
  std::map<uint8_t, uint32_t> replyLengths_;
  uintptr_t nextHandle_ = 0x1000;
};

// The one bus behind the driver entry points.
HALVEX_FAKE_API Bus &bus();

// ---- Quiet mode ------------------------------------------------------------

// Switches to quiet mode with `count` devices, all described as boards. The
// last answers the identity request with boardId; the others answer with
// other IDs when othersAreBoards is set, and are devices of another
// description otherwise. Every other reply begins with 0x80 (also what a
// started pattern run answers). Bus::Reset goes back to recording mode.
HALVEX_FAKE_API void Quiet(int count, int boardId, bool othersAreBoards = true);
HALVEX_FAKE_API int QuietDeviceCount();

// One driver call while a quiet trace runs: the operation, the device it
// reached (or the index opened) and, for a write or a read, the length.
struct Brief {
  Op op;
  int16_t device;
  uint32_t length;
  bool operator==(const Brief &o) const { return op == o.op && device == o.device && length == o.length; }
};
// A quiet trace records every driver call from StartTrace on, up to
// kTraceCapacity.
inline constexpr std::size_t kTraceCapacity = 16384;
HALVEX_FAKE_API void StartTrace();
// Stops recording; the calls made since StartTrace, and how many there were
// (more than kTraceCapacity means some were not kept).
HALVEX_FAKE_API std::size_t StopTrace(const Brief **calls);

// ---- Helpers -----------------------------------------------------------------

// "49 00 FF" from bytes, and back.
HALVEX_FAKE_API std::string Hex(const Bytes &bytes);
HALVEX_FAKE_API Bytes FromHex(const std::string &hex);

}  // namespace fake

#endif  // HALVEX_TESTS_SUPPORT_FAKE_DRIVER_H

/*
 * Implements the driver's C functions for tests, so the library runs without hardware. Each call
 * first checks the shared mode. In quiet mode it is answered from a fixed array with no logging; a
 * traced variant also stores a brief entry per call. In recording mode it goes to the one Bus,
 * which applies scripted faults, queues replies on a device and logs the call with its status.
 * Attach devices and script faults before the library is called, then read the log and violations.
 * Handles of the two kinds are not interchangeable, so none should stay in use across a change of
 * mode.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>

#include "entry_points.h"

namespace fake {
namespace {

// ---- Quiet mode's state: plain arrays, reached without any lookup ----------

enum class Mode : uint8_t { Quiet, QuietTraced, Recording };
// Read by every driver function. Recording is the start value and what Bus::Reset returns to;
// Quiet and StopTrace select quiet mode. It is a plain variable, so change it only while no other
// thread is making driver calls.
Mode mode = Mode::Recording;

constexpr int kMaxQuietDevices = 64;

// The address of an entry serves as the handle in quiet mode, so an operation reaches its device
// without a search.
struct QuietDevice {
  int16_t index;
  uint8_t id;          // the first byte of its identity reply
  bool board;          // described as a board
  uint8_t lastLetter;  // the first byte of the last write
};

// Static storage keeps these handles valid for the whole run, but a later call of Quiet overwrites
// the entries in place.
QuietDevice quietDevices[kMaxQuietDevices];
int quietCount = 0;

Brief trace[kTraceCapacity];
// Counts the calls made, not the entries stored, so it can pass kTraceCapacity.
std::size_t traced = 0;

// Valid only for handles from QuietOpen. A handle from Bus::Open is a made-up number and must not
// be dereferenced.
inline QuietDevice *Of(FT_HANDLE handle) { return static_cast<QuietDevice *>(handle); }
inline int IndexOf(FT_HANDLE handle) { return handle == nullptr ? -1 : Of(handle)->index; }

// Once the array is full, further calls are counted but not stored, so the caller can tell from
// the total that the trace was cut short.
void Trace(Op op, int device, uint32_t length = 0) {
  if (traced < kTraceCapacity) trace[traced] = {op, static_cast<int16_t>(device), length};
  ++traced;
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an operation is added. The return after it covers values outside the enumeration.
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

// SetTimeouts does not count as a link setting here, nor do the calls that open the device or
// query its strings.
bool IsLinkSetting(Op op) {
  return op == Op::SetLatencyTimer || op == Op::SetFlowControl || op == Op::SetBaudRate ||
         op == Op::SetDataCharacteristics || op == Op::SetDtr;
}

// Takes the length from the table of entry points: 0 for an empty request, 1 for a request that no
// row describes.
uint32_t AutoReplyLength(const Bytes &request) { return entry::ReplyLength(request.data(), request.size()); }

Bus &bus() {
  static Bus *instance = new Bus;  // never destroyed: the library may close handles at exit
  return *instance;
}

// Puts the bus back to no devices, no log and no faults, and leaves quiet mode. nextHandle_ is not
// restarted, so a handle kept from before cannot match one opened later.
void Bus::Reset() {
  mode = Mode::Recording;
  devices_.clear();
  listed_.clear();
  log_.clear();
  open_.clear();
  ClearFaults();
  violations_.clear();
  listStatus_.reset();
  listExtra_ = 0;
  replyLengths_.clear();
}

// The per-operation counts restart too, though FailNth counts from the present in either case.
void Bus::ClearFaults() {
  opFaults_.clear();
  opCounts_.clear();
  aheadFaults_.clear();
}

// The number returned is the position in devices_ and stays the same for good. The index the
// library opens by is the position in listed_, which shifts when a device is removed.
int Bus::Attach(Device device) {
  devices_.push_back(std::move(device));
  const int number = static_cast<int>(devices_.size() - 1);
  listed_.push_back(number);
  return number;
}

int Bus::AttachBoard(int id, uint8_t byte2, std::string serial) {
  Device board;
  // A fixed reply takes precedence over the automatic one in Write, so the board identifies itself
  // with these two bytes.
  board.replies['@'] = {static_cast<uint8_t>(id), byte2};
  char name[16];
  std::snprintf(name, sizeof name, "HX%06d", id);
  // Without a serial the name is built from the ID: ID 3 gives "HX000003".
  board.serial = serial.empty() ? name : serial;
  return Attach(std::move(board));
}

// Acts like pulling the plug: the device leaves the listing and those after it move down one
// index. Its entry in devices_ stays, so the numbers of other devices hold and handles still open
// on it get I/O errors. An index past the end does nothing.
void Bus::Remove(std::size_t listedIndex) {
  if (listedIndex >= listed_.size()) return;
  devices_[static_cast<std::size_t>(listed_[listedIndex])].unplugged = true;
  listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(listedIndex));
}

// nth counts from zero, starting at the next call: after three writes, FailNth(Op::Write, 0, ...)
// sets the fault for ordinal 3, the fourth write. A second fault for the same ordinal replaces the
// first.
void Bus::FailNth(Op op, int nth, Fault fault) { opFaults_[op][opCounts_[op] + nth] = fault; }

// Overrides the table's length for a request letter; 0 removes the override. It has no effect on
// replies that a responder or a fixed entry supplies, nor on the special cases at the top of
// Answer.
void Bus::SetAutoReplyLength(uint8_t letter, uint32_t length) {
  if (length == 0) {
    replyLengths_.erase(letter);
  } else {
    replyLengths_[letter] = length;
  }
}

// Must run exactly once per driver call, refused ones included, because it advances both the count
// of this operation and the count of all calls. Faults are looked up by the overall number and by
// the operation's own number. If both match, both are used up and the operation's own one wins.
// Each fault fires once.
std::optional<Fault> Bus::TakeFault(Op op) {
  const int ordinal = opCounts_[op]++;
  std::optional<Fault> fault;
  if (auto it = aheadFaults_.find(calls_); it != aheadFaults_.end()) {
    fault = it->second;
    aheadFaults_.erase(it);
  }
  ++calls_;
  auto &faults = opFaults_[op];
  if (auto it = faults.find(ordinal); it != faults.end()) {
    fault = it->second;
    faults.erase(it);
  }
  return fault;
}

// Fills in the handle and device for the log and returns the device, or null after noting a
// violation. An unplugged device is still returned, since its handle is open; the caller has to
// check that flag.
Device *Bus::Live(Call &call, FT_HANDLE handle) {
  call.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back(std::string(Name(call.op)) + " on a handle that is not open");
    return nullptr;
  }
  call.device = it->second;
  return &devices_[static_cast<std::size_t>(it->second)];
}

namespace {
// What an I/O call on a device meets before any work: a handle that is not
// open, an unplugged device, a scripted error; FT_OK to go on.
FT_STATUS Refusal(const Device *device, const std::optional<Fault> &fault) {
  // The order decides which error is reported: an unplugged device gives FT_IO_ERROR even when
  // another error is scripted. A fault whose status is FT_OK passes, so that Write and Read can
  // apply its count.
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (device->unplugged) return FT_IO_ERROR;
  if (fault && fault->status != FT_OK) return fault->status;
  return FT_OK;
}
}  // namespace

FT_STATUS Bus::Record(Call call) {
  log_.push_back(std::move(call));
  // The status is read from the log entry, because call has been moved from.
  return log_.back().status;
}

// The request must not be empty; Write ensures that. The result depends only on the device, the
// request and the length overrides, so a test can work out the expected outputs.
Bytes Bus::Answer(const Device &device, const Bytes &request) const {
  if (request[0] == '@') return {device.boardId, device.byte2};
  // 0x80 is the confirmation. With an odd seed the general rule below applies, whose first byte is
  // then odd and so can never be 0x80: the request is answered but not confirmed.
  if (request[0] == 'b' && (device.seed & 1) == 0) return {0x80};
  auto it = replyLengths_.find(request[0]);
  const uint32_t length = it != replyLengths_.end() ? it->second : AutoReplyLength(request);
  Bytes reply(length);
  // Steps of 17 make neighbouring bytes differ, so swapped or shifted outputs show up. A seed of
  // 10 gives 10, 27, 44, and values past 255 wrap.
  for (uint32_t i = 0; i < length; ++i) reply[i] = static_cast<uint8_t>(device.seed + 17 * i);
  return reply;
}

FT_STATUS Bus::ListDevices(void *count, void *unused, uint32_t flags) {
  Call call(Op::ListDevices);
  call.args = {flags, unused == nullptr ? 0u : 1u};
  auto fault = TakeFault(Op::ListDevices);
  // Unexpected arguments are only noted; the call still goes on to its normal result.
  if (unused != nullptr || flags != FT_LIST_NUMBER_ONLY) violations_.push_back("FT_ListDevices with other arguments");
  if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else if (listStatus_) {
    // A standing status applies to every listing until it is changed, whereas a scripted fault is
    // used up by one call and comes first.
    call.status = *listStatus_;
  } else {
    // listExtra_ makes the count differ from the devices really there, as when one disappears
    // after the listing. Opening an index beyond listed_ then gives FT_DEVICE_NOT_FOUND.
    call.count = static_cast<uint32_t>(listed_.size()) + listExtra_;
    *static_cast<uint32_t *>(count) = call.count;
  }
  return Record(std::move(call));
}

FT_STATUS Bus::Open(int index, FT_HANDLE *handle) {
  Call call(Op::Open);
  call.args = {static_cast<uint32_t>(index)};
  call.index = static_cast<uint32_t>(index);
  auto fault = TakeFault(Op::Open);
  const bool listed = index >= 0 && static_cast<std::size_t>(index) < listed_.size();
  const int number = listed ? listed_[static_cast<std::size_t>(index)] : -1;
  call.device = number;
  // Compares device numbers and not indexes, so the test still holds after a removal has shifted
  // the listing. An unlisted index has number -1, which no open handle maps to.
  const bool busy = std::any_of(open_.begin(), open_.end(), [&](auto &entry) { return entry.second == number; });
  if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else if (!listed) {
    call.status = FT_DEVICE_NOT_FOUND;  // never there, or gone since the listing
  } else if (busy) {
    call.status = FT_DEVICE_NOT_OPENED;  // one process at a time, as a real driver
  } else {
    // A made-up number that points to no memory. Values only go up and are not reused, so a closed
    // handle stays unknown and its use is caught as a violation.
    FT_HANDLE opened = reinterpret_cast<FT_HANDLE>(nextHandle_);
    nextHandle_ += 0x10;
    open_[opened] = number;
    *handle = opened;
    call.handle = opened;
  }
  return Record(std::move(call));
}

// Serves the operations that return nothing but a status. A handle that is not open wins over a
// scripted fault, which is used up all the same. The unplugged flag is not looked at, so these
// calls succeed on a removed device unless a fault says otherwise.
FT_STATUS Bus::Simple(Op op, FT_HANDLE handle, std::vector<uint32_t> args) {
  Call call(op);
  call.args = std::move(args);
  auto fault = TakeFault(op);
  if (Live(call, handle) == nullptr) {
    call.status = FT_INVALID_HANDLE;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  }
  return Record(std::move(call));
}

// The caller's buffers must hold 16 and 64 bytes. On an error they are left untouched.
FT_STATUS Bus::GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                             void *unused) {
  Call call(Op::GetDeviceInfo);
  call.args = {unused == nullptr ? 0u : 1u};
  auto fault = TakeFault(Op::GetDeviceInfo);
  if (unused != nullptr) violations_.push_back("FT_GetDeviceInfo with a last argument");
  Device *device = Live(call, handle);
  if (device == nullptr) {
    call.status = FT_INVALID_HANDLE;
  } else if (fault && fault->status != FT_OK) {
    call.status = fault->status;
  } else {
    *type = 5;  // an FT232R
    *id = 0x04036001;
    // The whole of both buffers is written: a smaller buffer shows at once.
    std::memset(serial, 0xEE, 16);
    if (device->unterminatedSerial) {
      // Fills all 16 bytes without a NUL, so a caller that treats the serial as a C string would
      // read past its buffer.
      std::memset(serial, 'S', 16);
    } else {
      // A longer serial is cut to 15 characters, which leaves room for the NUL. The description is
      // cut to 63 in the same way.
      const std::size_t n = std::min<std::size_t>(device->serial.size(), 15);
      std::memcpy(serial, device->serial.data(), n);
      serial[n] = '\0';
    }
    std::memset(description, 0xEE, 64);
    const std::size_t n = std::min<std::size_t>(device->description.size(), 63);
    std::memcpy(description, device->description.data(), n);
    description[n] = '\0';
    call.description.assign(description, n);
  }
  return Record(std::move(call));
}

FT_STATUS Bus::Write(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written) {
  Call call(Op::Write);
  call.requested = length;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // Copied before any check, so the log also shows the bytes of refused and partial writes.
  call.bytes.assign(bytes, bytes + length);
  auto fault = TakeFault(Op::Write);
  Device *device = Live(call, handle);
  call.status = Refusal(device, fault);
  if (call.status == FT_OK) {
    // A scripted count can only shorten the write: 2 of 5 bytes gives 2, while 9 of 5 gives 5 and
    // counts as whole.
    call.count = fault && fault->count ? std::min(*fault->count, length) : length;
    *written = call.count;
    // Only a whole, non-empty write reaches the device. A partial one is neither stored in
    // received nor answered. The length check also protects the use of the first byte below.
    if (call.count == length && length > 0) {
      device->received.push_back(call.bytes);
      Bytes reply;
      // The first source that applies decides: a responder, then a fixed reply for the letter,
      // then the automatic answer. With none of them the device stays silent.
      if (device->responder) {
        reply = device->responder(call.bytes);
      } else if (auto it = device->replies.find(call.bytes[0]); it != device->replies.end()) {
        reply = it->second;
      } else if (device->autoReply) {
        reply = Answer(*device, call.bytes);
      }
      // Replies are appended, so bytes not yet read stay ahead of the new ones, as in a real
      // receive queue.
      device->pending.insert(device->pending.end(), reply.begin(), reply.end());
    }
  }
  return Record(std::move(call));
}

FT_STATUS Bus::Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  Call call(Op::Read);
  call.requested = length;
  auto fault = TakeFault(Op::Read);
  Device *device = Live(call, handle);
  call.status = Refusal(device, fault);
  if (call.status == FT_OK) {
    // The count is the smallest of the length asked for, the device's dribble, the scripted count
    // and the bytes waiting. Asking for 4 with a dribble of 2 and 3 waiting gives 2 and leaves 1.
    // A short read returns at once with FT_OK; no time-out is waited for.
    uint32_t limit = std::min(length, device->dribble);
    if (fault && fault->count) limit = std::min(limit, *fault->count);
    const auto n = static_cast<uint32_t>(std::min<std::size_t>(limit, device->pending.size()));
    auto *out = static_cast<uint8_t *>(buffer);
    // The whole buffer asked for is written, the bytes past the count with
    // junk: a buffer shorter than the length shows at once.
    std::memset(out, 0xEE, length);
    for (uint32_t i = 0; i < n; ++i) {
      out[i] = device->pending.front();
      device->pending.pop_front();
    }
    // Only the delivered bytes go into the log, not the junk after them.
    call.bytes.assign(out, out + n);
    call.count = n;
    *received = n;
  }
  return Record(std::move(call));
}

FT_STATUS Bus::GetModemStatus(FT_HANDLE handle, uint32_t *status) {
  Call call(Op::GetModemStatus);
  auto fault = TakeFault(Op::GetModemStatus);
  Device *device = Live(call, handle);
  call.status = Refusal(device, fault);
  if (call.status == FT_OK) {
    *status = device->modemStatus;
    // For this operation the logged count holds the modem lines.
    call.count = *status;
  }
  return Record(std::move(call));
}

// Looks the handle up itself and not through Live, for a message that hints at a second close. An
// unplugged device closes normally, and a closed device can be opened again.
FT_STATUS Bus::Close(FT_HANDLE handle) {
  Call call(Op::Close);
  auto fault = TakeFault(Op::Close);
  call.handle = handle;
  auto it = open_.find(handle);
  if (it == open_.end()) {
    violations_.push_back("FT_Close on a handle that is not open (a second close?)");
    call.status = FT_INVALID_HANDLE;
  } else {
    call.device = it->second;
    open_.erase(it);  // never usable again, whatever the status
    if (fault && fault->status != FT_OK) call.status = fault->status;
  }
  return Record(std::move(call));
}

// Returns copies in call order, so the result stays valid while the log grows or is reset.
std::vector<Call> Bus::Calls(Op op) const {
  std::vector<Call> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls), [op](const Call &c) { return c.op == op; });
  return calls;
}

// Takes the number that Attach returned, not the index in the listing.
std::vector<Call> Bus::CallsTo(int device) const {
  std::vector<Call> calls;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(calls),
               [device](const Call &c) { return c.device == device; });
  return calls;
}

// Lists what the library tried to send, as hex text: writes that failed or were cut short are
// included in full.
std::vector<std::string> Bus::Writes() const {
  std::vector<std::string> writes;
  for (const Call &call : log_) {
    if (call.op == Op::Write) writes.push_back(Hex(call.bytes));
  }
  return writes;
}

// These are the lengths asked for; how much arrived is in the count of each call.
std::vector<uint32_t> Bus::ReadLengths() const {
  std::vector<uint32_t> lengths;
  for (const Call &call : log_) {
    if (call.op == Op::Read) lengths.push_back(call.requested);
  }
  return lengths;
}

// One line per call, for failure messages. A successful open of index 0 as the first call reads
// "0: FT_Open dev 0 0 -> 0": position, name, device, arguments, status.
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

// The wanted board comes last, so a search by index has to pass all the others. With a count of 3
// and board ID 5, the devices get IDs 6, 7 and 5. IDs wrap after 127, and with at most 64 devices
// none of the others can share an ID from 0 to 127 with the last. Counts above the array size are
// cut.
void Quiet(int count, int boardId, bool othersAreBoards) {
  mode = Mode::Quiet;
  quietCount = count < kMaxQuietDevices ? count : kMaxQuietDevices;
  for (int i = 0; i < quietCount; ++i) {
    const bool last = i == quietCount - 1;
    quietDevices[i] = {static_cast<int16_t>(i), static_cast<uint8_t>(last ? boardId : (boardId + 1 + i) % 128),
                       last || othersAreBoards, 0};
  }
}

int QuietDeviceCount() { return quietCount; }

// Call Quiet first: the traced mode answers from the devices set up there.
void StartTrace() {
  traced = 0;
  mode = Mode::QuietTraced;
}

// Returns to quiet mode, not to recording. The result may exceed kTraceCapacity, so limit it
// before reading the array, which the next trace overwrites.
std::size_t StopTrace(const Brief **calls) {
  mode = Mode::Quiet;
  *calls = trace;
  return traced;
}

std::string Hex(const Bytes &bytes) {
  std::string text;
  // Room for a space, two digits and the NUL. The bytes 0x4A and 0x01 become "4A 01".
  char byte[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

// The reverse of Hex: "4A 01" gives two bytes. Tokens are separated by white space; std::stoul
// throws on one that does not start as a hex number, and a value above FF keeps only its low byte.
Bytes FromHex(const std::string &hex) {
  Bytes bytes;
  std::istringstream in(hex);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

// ---- Quiet mode's operations ---------------------------------------------------

namespace {

inline FT_STATUS QuietList(void *count) {
  *static_cast<uint32_t *>(count) = static_cast<uint32_t>(quietCount);
  return FT_OK;
}

// Opens are not tracked: opening an index twice gives the same handle and no error.
inline FT_STATUS QuietOpen(int index, FT_HANDLE *handle) {
  if (index < 0 || index >= quietCount) return FT_DEVICE_NOT_FOUND;
  *handle = &quietDevices[index];
  return FT_OK;
}

inline FT_STATUS QuietInfo(FT_HANDLE handle, char *serial, char *description) {
  // The lengths include the NUL: 8 characters and one more here, 7 and one for the board's
  // description, 6 and one for the other. Device type and ID are not set in quiet mode.
  std::memcpy(serial, "NOOP0001", 9);
  if (Of(handle)->board) {
    std::memcpy(description, "PORTBOX", 8);
  } else {
    std::memcpy(description, "SERIAL", 7);
  }
  return FT_OK;
}

inline FT_STATUS QuietWrite(FT_HANDLE handle, const void *buffer, uint32_t length, uint32_t *written) {
  // The letter is all that is kept of a request; the next read picks its reply by it. An empty
  // write leaves the previous letter in place.
  if (length > 0) Of(handle)->lastLetter = *static_cast<const uint8_t *>(buffer);
  *written = length;
  return FT_OK;
}

inline FT_STATUS QuietRead(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  uint8_t *bytes = static_cast<uint8_t *>(buffer);
  const QuietDevice *device = Of(handle);
  // After '@' the first byte is the device's ID; after any other letter it is 0x80, which also
  // satisfies a request that waits for confirmation. Bytes past the second are left as the caller
  // had them, yet the full length is reported, so a quiet read is never short.
  if (length > 0) bytes[0] = device->lastLetter == '@' ? device->id : 0x80;
  if (length > 1) bytes[1] = 0x5A;
  *received = length;
  return FT_OK;
}

inline FT_STATUS QuietModem(uint32_t *status) {
  *status = FT_MODEM_DSR;
  return FT_OK;
}

// Everything but quiet mode, out of line, so that quiet mode's path is the
// test and the work alone.
#define HALVEX_FAKE_SLOW [[gnu::noinline]]

// Traced with device -1, since a listing concerns no single device.
HALVEX_FAKE_SLOW FT_STATUS ListSlow(void *count, void *unused, uint32_t flags) {
  if (mode == Mode::QuietTraced) {
    Trace(Op::ListDevices, -1);
    return QuietList(count);
  }
  return bus().ListDevices(count, unused, flags);
}

HALVEX_FAKE_SLOW FT_STATUS OpenSlow(int index, FT_HANDLE *handle) {
  if (mode == Mode::QuietTraced) {
    Trace(Op::Open, index);
    return QuietOpen(index, handle);
  }
  return bus().Open(index, handle);
}

// The operations that only succeed or fail, with their arguments recorded.
HALVEX_FAKE_SLOW FT_STATUS SimpleSlow(Op op, FT_HANDLE handle, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  // A traced call always succeeds, and its arguments are not kept. A null handle is traced as
  // device -1.
  if (mode == Mode::QuietTraced) {
    Trace(op, IndexOf(handle));
    return FT_OK;
  }
  // Each operation passes on only the arguments it has, so the log holds no padding zeros. Close
  // goes to its own method because it must release the handle; SetDtr has no arguments and takes
  // the default.
  switch (op) {
    case Op::SetTimeouts: return bus().Simple(op, handle, {a, b});
    case Op::SetLatencyTimer:
    case Op::SetBaudRate: return bus().Simple(op, handle, {a});
    case Op::SetFlowControl:
    case Op::SetDataCharacteristics: return bus().Simple(op, handle, {a, b, c});
    case Op::Close: return bus().Close(handle);
    default: return bus().Simple(op, handle, {});
  }
}

HALVEX_FAKE_SLOW FT_STATUS InfoSlow(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                                    void *unused) {
  if (mode == Mode::QuietTraced) {
    Trace(Op::GetDeviceInfo, IndexOf(handle));
    return QuietInfo(handle, serial, description);
  }
  return bus().GetDeviceInfo(handle, type, id, serial, description, unused);
}

HALVEX_FAKE_SLOW FT_STATUS WriteSlow(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  if (mode == Mode::QuietTraced) {
    // The length traced is the one requested; quiet mode then reports it as written in full.
    Trace(Op::Write, IndexOf(handle), length);
    return QuietWrite(handle, buffer, length, written);
  }
  return bus().Write(handle, buffer, length, written);
}

HALVEX_FAKE_SLOW FT_STATUS ReadSlow(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  if (mode == Mode::QuietTraced) {
    Trace(Op::Read, IndexOf(handle), length);
    return QuietRead(handle, buffer, length, received);
  }
  return bus().Read(handle, buffer, length, received);
}

HALVEX_FAKE_SLOW FT_STATUS ModemSlow(FT_HANDLE handle, uint32_t *status) {
  if (mode == Mode::QuietTraced) {
    Trace(Op::GetModemStatus, IndexOf(handle));
    return QuietModem(status);
  }
  return bus().GetModemStatus(handle, status);
}

// Inline and a single comparison, as it runs at the start of every driver call, including those
// being timed.
inline bool IsQuiet() { return mode == Mode::Quiet; }

}  // namespace
}  // namespace fake

// The driver's C entry points: quiet mode first, at the cost of one test.
using fake::Op;

extern "C" {

FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  if (fake::IsQuiet()) return fake::QuietList(count);
  return fake::ListSlow(count, unused, flags);
}
FT_STATUS FT_CALL FT_Open(int index, FT_HANDLE *handle) {
  if (fake::IsQuiet()) return fake::QuietOpen(index, handle);
  return fake::OpenSlow(index, handle);
}
FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readMs, uint32_t writeMs) {
  // Quiet mode accepts settings without looking at the handle, so misuse of handles is found only
  // in recording mode.
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetTimeouts, handle, readMs, writeMs);
}
FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *type, uint32_t *id, char *serial, char *description,
                                   void *unused) {
  if (fake::IsQuiet()) return fake::QuietInfo(handle, serial, description);
  return fake::InfoSlow(handle, type, id, serial, description, unused);
}
FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetLatencyTimer, handle, ms);
}
FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetFlowControl, handle, flow, xon, xoff);
}
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetBaudRate, handle, baud);
}
FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop, uint8_t parity) {
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetDataCharacteristics, handle, bits, stop, parity);
}
FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) {
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::SetDtr, handle);
}
FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  if (fake::IsQuiet()) return fake::QuietWrite(handle, buffer, length, written);
  return fake::WriteSlow(handle, buffer, length, written);
}
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  if (fake::IsQuiet()) return fake::QuietRead(handle, buffer, length, received);
  return fake::ReadSlow(handle, buffer, length, received);
}
FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *status) {
  if (fake::IsQuiet()) return fake::QuietModem(status);
  return fake::ModemSlow(handle, status);
}
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
  // Quiet opens reserve nothing, so there is nothing to release.
  if (fake::IsQuiet()) return FT_OK;
  return fake::SimpleSlow(Op::Close, handle);
}

}  // extern "C"

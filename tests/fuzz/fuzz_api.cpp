// Fuzzing the whole API over the fake driver. The input is read as a
// sequence of steps: each is either one entry-point call with its arguments
// (device IDs across the whole 32-bit range, lengths, values) or one driver
// behaviour (a device attached or removed, a status or a short count for a
// coming driver call, reply bytes queued, replies made late or silent, the
// modem lines). The calls are the rows of the table of entry points
// (support/entry_points.h), each with arguments drawn by the types of its
// declaration; seeds.py writes the format down. After every call the
// harness checks:
//
//   - no driver call on a handle that is not open, no second close;
//   - every handle the driver has open is held by exactly one slot, and
//     every slot in use holds an open handle of the device it names;
//   - the table changed only as the call may change it; free slots are free;
//   - the driver calls follow the exchange rules: one write per request, no
//     request repeated, at most three reads per reply and none after a failed
//     write, an error or a whole reply; the open search closes every device
//     it does not keep before trying the next;
//   - the result is the one those calls give;
//   - the call wrote nothing outside its outputs (guard bytes around each),
//     and nothing at all where a failure must leave them as they were.
//
// Any violation prints what happened and aborts, which the fuzzer reports.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/device.h"
#include "halvex.h"
#include "support/entry_points.h"
#include "support/fake_driver.h"

using fake::Bytes;
using fake::Op;
using Event = fake::Call;
fake::Bus &driver() { return fake::bus(); }

namespace {

struct Reader {
  const uint8_t *p;
  std::size_t n;
  bool empty() const { return n == 0; }
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
};

// Mostly IDs that boards hold, then the edges, then anything.
int32_t PickId(Reader &in) {
  static constexpr int32_t kEdges[8] = {128, -1, INT32_MIN, INT32_MAX, 255, 256, -128, 65535};
  const uint8_t pick = in.u8();
  if (pick < 0xA0) return pick % 8;
  if (pick < 0xC0) return 120 + pick % 8;
  if (pick < 0xE0) return kEdges[pick % 8];
  return static_cast<int32_t>(in.u32());
}

// ---- the caller's memory ---------------------------------------------------

constexpr std::size_t kCanvasSize = 512;
constexpr uint8_t kGuard = 0xCC;
alignas(16) uint8_t canvas[kCanvasSize];

// Output k lives at its own place, with guard bytes all around.
template <typename T = uint8_t>
T *Output(int k) {
  return reinterpret_cast<T *>(canvas + 64 * (k + 1));
}

struct Region {
  std::size_t offset;
  std::size_t size;
};
template <typename T>
Region RegionOf(const T *output, std::size_t size = sizeof(T)) {
  return {static_cast<std::size_t>(reinterpret_cast<const uint8_t *>(output) - canvas), size};
}

// ---- what one call is ------------------------------------------------------

using entry::OnFailure;
using entry::Shape;

// An entry-point call as the checks see it: the row of the table of entry
// points, and what the arguments drawn for it make of the row's lengths.
struct Call {
  const entry::Row *row = nullptr;  // nullptr: the unload handler
  std::string_view name;
  int32_t id = 0;
  Shape shape = Shape::CloseAll;
  uint32_t request = 0;  // the request's length; of the option channel, from the caller's
  uint32_t reply = 0;    // the reply's length, 0 for none
  std::vector<Region> outputs;
  OnFailure onFailure = OnFailure::Anything;
  uint16_t length = 0;      // an upload's
  int32_t lengths[2] = {};  // the option channel's request and reply lengths
  int lengthsDrawn = 0;
  int32_t refusal = 0;  // an option length out of range: -1 (request) or -2 (reply), no driver call
  bool unload = false;  // the unload handler: as DioCloseAll, with no result
  int32_t result = 0;
};

// What a whole exchange returns.
int32_t ValueOf(Shape shape, const Bytes &reply) {
  switch (shape) {
    case Shape::Version:  // four bytes, most significant first
      return static_cast<int32_t>(uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 |
                                  uint32_t{reply[3]});
    case Shape::Confirm: return reply[0] == 0x80 ? 1 : 0;
    default: return 1;
  }
}

struct SlotCopy {
  int16_t id;
  int16_t idByte2;
  uint32_t ownerPid;
  int32_t deviceIndex;
  FT_HANDLE handle;
  char serial[16];
  bool operator==(const SlotCopy &o) const {
    return id == o.id && idByte2 == o.idByte2 && ownerPid == o.ownerPid && deviceIndex == o.deviceIndex &&
           handle == o.handle && std::memcmp(serial, o.serial, sizeof serial) == 0;
  }
};

std::vector<SlotCopy> Snapshot() {
  std::vector<SlotCopy> table;
  for (const halvex::DeviceSlot &s : halvex::DeviceTable) {
    SlotCopy copy{s.id, s.idByte2, s.ownerPid, s.deviceIndex, s.handle, {}};
    std::memcpy(copy.serial, s.serial, sizeof copy.serial);
    table.push_back(copy);
  }
  return table;
}

bool InRange(int32_t id) { return static_cast<uint32_t>(id) <= 127; }

// ---- reporting ---------------------------------------------------------------

const Call *current = nullptr;

std::string Hex(const Bytes &bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02X ", b);
    text += byte;
  }
  return text;
}

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "\n*** %s\n", what.c_str());
  if (current != nullptr) {
    std::fprintf(stderr, "in %.*s(id %d) -> %d\n", static_cast<int>(current->name.size()), current->name.data(),
                 current->id, current->result);
  }
  const auto &events = driver().log();
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event &e = events[i];
    std::fprintf(stderr, "  %zu: %s dev %d handle %p index %u n=%u [%s] count=%u -> %u\n", i, fake::Name(e.op),
                 e.device, e.handle, e.index, e.requested, Hex(e.bytes).c_str(), e.count, e.status);
  }
  std::abort();
}

// The message is built only when the check fails.
#define Require(ok, what)  \
  do {                     \
    if (!(ok)) Fail(what); \
  } while (false)

// ---- checks of the driver calls ----------------------------------------------

// One request and its reply from events[at] on; true if both went through
// whole, with the reply's bytes in `reply`.
bool CheckExchange(std::size_t &at, FT_HANDLE handle, uint32_t request, uint32_t replyLength, Bytes *reply) {
  const auto &ev = driver().log();
  Require(at < ev.size(), "no request to an open board");
  const Event &w = ev[at++];
  Require(w.op == Op::Write, std::string("a request begins with ") + fake::Name(w.op));
  Require(w.handle == handle, "a request to another handle than the slot's");
  Require(w.requested == request, "a request of the wrong length");
  if (w.status != FT_OK || w.count != request) return false;
  if (replyLength == 0) return true;
  for (int attempt = 1;; ++attempt) {
    Require(at < ev.size() && ev[at].op == Op::Read, "fewer read attempts than the reply allows");
    const Event &r = ev[at++];
    Require(r.handle == handle, "a read from another handle than the slot's");
    Require(r.requested == replyLength, "a read of the wrong length");
    if (r.status != FT_OK) return false;
    if (r.count == replyLength) {
      if (reply != nullptr) *reply = r.bytes;
      return true;
    }
    if (attempt == halvex::kReplyAttempts) return false;
  }
}

void CheckOpen(const Call &call, const std::vector<SlotCopy> &before) {
  const auto &ev = driver().log();
  if (!InRange(call.id)) {
    Require(call.result == -1 && ev.empty(), "DioOpen of an ID out of range");
    return;
  }
  if (before[static_cast<std::size_t>(call.id)].id != -1) {
    Require(call.result == -2 && ev.empty(), "DioOpen of an open ID");
    return;
  }
  Require(!ev.empty() && ev[0].op == Op::ListDevices, "DioOpen does not begin with the listing");
  if (ev[0].status != FT_OK) {
    Require(ev.size() == 1 && call.result == -3, "a failed listing");
    return;
  }
  const uint32_t count = ev[0].count;
  int64_t lastIndex = -1;
  FT_HANDLE handle = nullptr;  // the device being looked at
  bool candidate = false;
  bool asked = false;
  bool answered = false;  // with the ID asked for
  Bytes identity;
  int nextSetting = 0;
  bool settingFailed = false;
  static constexpr Op kSettings[5] = {Op::SetLatencyTimer, Op::SetFlowControl, Op::SetBaudRate,
                                      Op::SetDataCharacteristics, Op::SetDtr};
  for (std::size_t i = 1; i < ev.size(); ++i) {
    const Event &e = ev[i];
    if (e.op == Op::Open) {
      Require(handle == nullptr, "the next index is opened before the last one was closed");
      Require(static_cast<int64_t>(e.index) > lastIndex && e.index < count, "indices not opened in rising order");
      lastIndex = e.index;
      if (e.status == FT_OK) handle = e.handle;
      candidate = asked = answered = settingFailed = false;
      nextSetting = 0;
      continue;
    }
    Require(handle != nullptr && e.handle == handle, "a call on a handle the search does not have open");
    switch (e.op) {
      case Op::SetTimeouts: break;
      case Op::GetDeviceInfo: candidate = e.status == FT_OK && e.description == "PORTBOX"; break;
      case Op::Write:
        Require(candidate, "a request to a device that is not a candidate");
        Require(!asked, "the identity request sent twice");
        Require(e.bytes == Bytes{0x40}, "the identity request is not '@' alone");
        asked = true;
        break;
      case Op::Read:
        Require(asked && identity.empty() && !answered, "a second identity read, or one without request");
        Require(e.requested == 2, "the identity read is not of two bytes");
        identity = e.bytes;
        answered = e.status == FT_OK && e.count == 2 && e.bytes[0] == static_cast<uint8_t>(call.id);
        if (identity.empty()) identity = {0xFF, 0xFF, 0xFF};  // read, with nothing
        break;
      case Op::Close:
        Require(!answered, "the board with the ID asked for was closed again");
        Require(!candidate || asked, "a candidate closed without being asked for its identity");
        handle = nullptr;
        identity.clear();
        break;
      default:
        Require(fake::IsLinkSetting(e.op), std::string("unexpected ") + fake::Name(e.op) + " in the search");
        Require(candidate && !asked, "link settings on a device that is not a candidate");
        Require(!settingFailed && nextSetting < 5 && e.op == kSettings[nextSetting],
                "link settings out of order or after a failed one");
        ++nextSetting;
        settingFailed = e.status != FT_OK;
        break;
    }
  }
  const auto &slot = halvex::DeviceTable[call.id];
  if (call.result == call.id) {
    Require(handle != nullptr && answered, "DioOpen succeeded without the board answering with its ID");
    Require(slot.id == call.id && slot.handle == handle, "the slot does not hold the handle kept");
    Require(slot.deviceIndex == lastIndex, "deviceIndex is not the index the board was found at");
    Require(slot.idByte2 == identity[1], "idByte2 is not the board's second identity byte");
    Require(slot.ownerPid == static_cast<uint32_t>(getpid()), "ownerPid is not this process");
    Require(std::memchr(slot.serial, '\0', sizeof slot.serial) != nullptr, "the serial is not terminated");
    const fake::Device &device = driver().device(driver().DeviceOfHandle(handle));
    const std::string reported = device.unterminatedSerial ? std::string(16, 'S') : device.serial;
    Require(reported.substr(0, 15) == slot.serial, "the serial is not the one reported");
  } else {
    Require(call.result == -3, "DioOpen gave neither its ID nor -3");
    Require(handle == nullptr, "a failed open left a handle open");
  }
}

void CheckResult(const Call &call, const std::vector<SlotCopy> &before) {
  const auto &ev = driver().log();
  const bool open = InRange(call.id) && before[static_cast<std::size_t>(call.id)].id != -1;
  const FT_HANDLE handle = open ? before[static_cast<std::size_t>(call.id)].handle : nullptr;
  if (call.shape == Shape::Placeholder || call.refusal != 0) {
    Require(ev.empty(), "traffic from a call that must make none");
    Require(call.result == call.refusal, "wrong result");
    return;
  }
  switch (call.shape) {
    case Shape::Open: CheckOpen(call, before); return;
    case Shape::Close:
      if (!open) {
        Require(ev.empty() && call.result == (InRange(call.id) ? 1 : 0), "DioClose of a free or invalid ID");
        return;
      }
      Require(ev.size() == 1 && ev[0].op == Op::Close && ev[0].handle == handle, "DioClose is not one close");
      Require(call.result == (ev[0].status == FT_OK ? 1 : 0), "DioClose's result is not the close's");
      return;
    case Shape::CloseAll: {
      std::size_t at = 0;
      bool ok = true;
      for (const SlotCopy &slot : before) {
        if (slot.id == -1) continue;
        Require(at < ev.size() && ev[at].op == Op::Close && ev[at].handle == slot.handle,
                "DioCloseAll does not close every slot once, in order");
        ok = ok && ev[at].status == FT_OK;
        ++at;
      }
      Require(at == ev.size(), "DioCloseAll made other calls");
      Require(call.unload || call.result == (ok ? 1 : 0), "DioCloseAll's result");
      return;
    }
    default: break;
  }
  if (!InRange(call.id)) {
    Require(ev.empty() && call.result == 0, "an ID out of range reached the driver or succeeded");
    return;
  }
  if (call.shape == Shape::Upload && call.length == 0) {
    Require(ev.empty() && call.result == 1, "an empty upload");
    return;
  }
  if (!open) {
    Require(ev.empty() && call.result == 0, "a free slot reached the driver or succeeded");
    return;
  }
  std::size_t at = 0;
  int32_t expected = 0;
  if (call.shape == Shape::Status) {
    Require(ev.size() == 1 && ev[0].op == Op::GetModemStatus && ev[0].handle == handle, "DioPGStatus is not one query");
    expected = ev[0].status == FT_OK ? 1 : 0;
    if (expected == 1) {
      const uint16_t state = *Output<uint16_t>(0);
      Require(state == 0 || state == 32 || state == 64 || state == 128, "a generator state that does not exist");
    }
    at = 1;
  } else if (call.shape == Shape::Upload) {
    expected = 1;
    for (uint32_t offset = 0; offset < call.length; offset += 16) {
      const uint32_t n = std::min<uint32_t>(16, call.length - offset);
      const std::size_t write = at;
      const bool ok = CheckExchange(at, handle, 8 + n, 1, nullptr);
      const Bytes &bytes = driver().log()[write].bytes;
      Require((bytes[3] | bytes[4] << 8 | bytes[5] << 16) == static_cast<int>(offset), "a chunk at the wrong address");
      if (!ok) {
        expected = 0;
        break;
      }
    }
  } else {
    Bytes reply;
    if (CheckExchange(at, handle, call.request, call.reply, &reply)) expected = ValueOf(call.shape, reply);
  }
  Require(at == ev.size(), "driver calls after the exchange ended");
  Require(call.result == expected, "the result is not the one the exchange gives (" + std::to_string(expected) + ")");
}

void CheckTable(const Call &call, const std::vector<SlotCopy> &before) {
  const auto after = Snapshot();
  std::set<FT_HANDLE> held;
  for (std::size_t id = 0; id < after.size(); ++id) {
    const SlotCopy &s = after[id];
    const bool mayChange =
        (call.shape == Shape::Open && call.result == call.id && static_cast<int32_t>(id) == call.id) ||
        (call.shape == Shape::Close && static_cast<int32_t>(id) == call.id) || call.shape == Shape::CloseAll;
    if (!mayChange) Require(s == before[id], "slot " + std::to_string(id) + " changed");
    if ((call.shape == Shape::Close && static_cast<int32_t>(id) == call.id) || call.shape == Shape::CloseAll) {
      Require(s.id == -1, "slot " + std::to_string(id) + " not freed by the close");
    }
    if (s.id == -1) {
      Require(s.idByte2 == 0 && s.ownerPid == 0 && s.deviceIndex == -1 && s.handle == reinterpret_cast<FT_HANDLE>(1) &&
                  s.serial[0] == '\0',
              "free slot " + std::to_string(id) + " is not in the free state");
      continue;
    }
    Require(s.id == static_cast<int16_t>(id), "slot " + std::to_string(id) + " holds another ID");
    const int device = driver().DeviceOfHandle(s.handle);
    Require(device >= 0, "slot " + std::to_string(id) + " holds a handle that is not open");
    Require(held.insert(s.handle).second, "two slots hold one handle");
  }
  Require(held.size() == driver().OpenHandles(), "a handle is open that no slot holds");
}

void CheckOutputs(const Call &call) {
  const bool failed = call.shape == Shape::Open ? call.result < 0 : call.result == 0;
  bool mayChange[kCanvasSize] = {};
  const bool read =
      std::any_of(driver().log().begin(), driver().log().end(), [](const Event &e) { return e.op == Op::Read; });
  const bool untouched =
      call.onFailure == OnFailure::Untouched || (call.onFailure == OnFailure::UntouchedUnlessRead && !read);
  if (!(failed && untouched)) {
    for (const Region &r : call.outputs) {
      for (std::size_t i = r.offset; i < r.offset + r.size; ++i) mayChange[i] = true;
    }
  }
  if (!failed && call.onFailure == OnFailure::IdMark) {
    const int32_t first = *Output<int32_t>(0), second = *Output<int32_t>(1);
    Require(first >= 0 && first <= 255 && second >= 0 && second <= 255, "identity bytes out of range");
  }
  if (failed && call.onFailure == OnFailure::IdMark) {
    Require(*Output<int32_t>(0) == -1, "DioGetID failed without storing -1");
    std::fill(std::begin(mayChange), std::end(mayChange), false);
    for (std::size_t i = 0; i < 4; ++i) mayChange[RegionOf(Output<int32_t>(0)).offset + i] = true;
  }
  for (std::size_t i = 0; i < kCanvasSize; ++i) {
    if (!mayChange[i] && canvas[i] != kGuard) {
      Fail("byte " + std::to_string(i) + " of the caller's memory written" + (failed ? " by a failed call" : ""));
    }
  }
}

// ---- the steps -----------------------------------------------------------------

// Heap blocks of exactly the size the caller promises, so that a read past
// them shows.
std::vector<std::unique_ptr<uint8_t[]>> blocks;
const uint8_t *Block(Reader &in, std::size_t size, bool mayBeNull) {
  if (size == 0 && mayBeNull && (in.u8() & 1)) return nullptr;
  blocks.emplace_back(new uint8_t[size == 0 ? 1 : size]);
  uint8_t *block = blocks.back().get();
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<uint8_t>(0x30 + i);
  return block;
}

bool IsOptionLength(int32_t n) { return static_cast<uint32_t>(n) <= 15; }

// The arguments of one call, drawn from the input by type in the order of
// the declaration: a byte, a 16-bit or a 32-bit value as read; each output
// at its own place of the caller's memory, as large as the row's buffer or
// else its type, noted as memory the call may write; the boot text a block
// of the seven bytes its request carries. In the upload and the option
// channel the integers are lengths, mostly in range, and a buffer is as
// long as the length before it.
struct Arguments {
  Reader &in;
  Call &call;
  int nextOutput = 0;

  template <typename T>
  T Get() {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return in.u8();
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      return call.shape == Shape::Upload ? UploadLength() : in.u16();
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return call.shape == Shape::Option ? OptionLength() : static_cast<int32_t>(in.u32());
    } else if constexpr (std::is_same_v<T, const char *>) {
      return reinterpret_cast<const char *>(Block(in, 7, false));
    } else if constexpr (std::is_same_v<T, const uint8_t *>) {
      if (call.shape == Shape::Upload) return Block(in, call.length, true);
      const int32_t n = call.lengths[0];
      return Block(in, IsOptionLength(n) ? static_cast<std::size_t>(n) : 0, true);
    } else {
      using V = std::remove_pointer_t<T>;
      if constexpr (std::is_same_v<V, uint8_t>) {
        if (call.shape == Shape::Option) return OptionReply();
      }
      V *out = Output<V>(nextOutput++);
      call.outputs.push_back(RegionOf(out, call.row->buffer != 0 ? call.row->buffer : sizeof(V)));
      return out;
    }
  }

  // Mostly short uploads; now and then one of any length up to the whole
  // memory.
  uint16_t UploadLength() {
    const uint8_t pick = in.u8();
    const uint16_t length = in.u16();
    call.length = (pick & 0xF0) == 0xF0 ? length : static_cast<uint16_t>(length % 100);
    return call.length;
  }

  // Mostly lengths in range; sometimes any 32-bit value.
  int32_t OptionLength() {
    const uint8_t pick = in.u8();
    const int32_t n = (pick & 0xC0) == 0xC0 ? static_cast<int32_t>(in.u32()) : pick % 16;
    call.lengths[call.lengthsDrawn++ % 2] = n;
    return n;
  }

  // The option channel's reply buffer, its last argument: with both lengths
  // drawn, the request, the reply and a refusal are known. A reply of no
  // bytes may go to no buffer at all.
  uint8_t *OptionReply() {
    const int32_t n = call.lengths[0];
    const int32_t m = call.lengths[1];
    if (!IsOptionLength(n) || !IsOptionLength(m)) {
      call.refusal = IsOptionLength(n) ? -2 : -1;
    } else {
      call.request = static_cast<uint32_t>(n) + 1;
      call.reply = static_cast<uint32_t>(m) + 1;
      call.outputs.push_back(RegionOf(Output(0), static_cast<std::size_t>(m)));
      // Now and then a board that answers with another length.
      const uint8_t answer = in.u8();
      driver().SetAutoReplyLength('D', (answer & 0x0F) == 0x0F ? answer >> 4 : call.reply);
    }
    return m == 0 && (in.u8() & 1) ? nullptr : Output(0);
  }
};

// Each entry point called with arguments drawn as above.
using Caller = int32_t (*)(int32_t id, Arguments &arguments);
#define HALVEX_FUZZ_CALLER(name, ...) [](int32_t id, Arguments &a) { return entry::Invoke(&::name, id, a); },
constexpr Caller kCallers[] = {HALVEX_ENTRY_POINTS(HALVEX_FUZZ_CALLER)};
#undef HALVEX_FUZZ_CALLER

// The steps that call: the entry points in the table's order, then the
// unload handler (every slot is this process's).
constexpr std::size_t kCallSteps = entry::kCount + 1;

Call CallEntryPoint(Reader &in, std::size_t which) {
  Call c;
  c.id = PickId(in);
  std::memset(canvas, kGuard, sizeof canvas);
  blocks.clear();
  if (which == entry::kCount) {
    c.name = "the unload handler";
    c.unload = true;
    halvex::OnProcessDetach();
    return c;
  }
  const entry::Row &row = entry::Rows()[which];
  c.row = &row;
  c.name = row.name;
  c.shape = row.shape;
  c.request = row.request;
  c.reply = row.reply;
  c.onFailure = row.onFailure;
  Arguments arguments{in, c};
  c.result = kCallers[which](c.id, arguments);
  if (c.shape == Shape::Option) driver().SetAutoReplyLength('D', 0);
  return c;
}

// Checks the call `current` made, against the table as it was before.
struct Buffers {
  uint8_t command[halvex::kBufferSize];
  uint8_t reply[halvex::kBufferSize];
};
Buffers SharedBuffers() {
  Buffers buffers;
  std::memcpy(buffers.command, halvex::CommandBuffer, sizeof buffers.command);
  std::memcpy(buffers.reply, halvex::ReplyBuffer, sizeof buffers.reply);
  return buffers;
}

void CheckCall(const std::vector<SlotCopy> &before, const Buffers &buffers) {
  const Call &call = *current;
  Require(driver().violations().empty(), driver().violations().empty() ? "" : driver().violations().front());
  if (call.shape == Shape::Placeholder || call.refusal != 0) {
    // A placeholder touches nothing; an option length out of range is turned
    // away before the request is built.
    const Buffers now = SharedBuffers();
    Require(std::memcmp(&now, &buffers, sizeof now) == 0, "the shared buffers changed");
  }
  CheckResult(call, before);
  CheckTable(call, before);
  CheckOutputs(call);
}

// At most this many devices are listed at once.
constexpr std::size_t kMaxDevices = 8;

// A device of the fuzzed bus: answers every request as a board would.
fake::Device FuzzDevice() {
  fake::Device device;
  device.serial = "FZ0000";
  device.autoReply = true;
  return device;
}

void Behave(Reader &in, uint8_t what) {
  auto &d = driver();
  auto listedDevice = [&]() -> fake::Device * {
    if (d.listed().empty()) return nullptr;
    return &d.device(d.listed()[in.u8() % d.listed().size()]);
  };
  switch (what % 12) {
    case 0:
    case 1: {  // a board; its ID mostly one the calls use
      fake::Device board = FuzzDevice();
      const uint8_t id = in.u8();
      board.boardId = id < 0xC0 ? id % 8 : id;
      board.byte2 = in.u8();
      board.seed = in.u8();
      board.serial = "FZ" + std::to_string(in.u8());
      if (board.seed & 0x40) board.serial = std::string(15 + (board.seed & 1), 'Q');
      if (d.listed().size() < kMaxDevices) d.Attach(board);
      break;
    }
    case 2: {  // another device, or one whose description only begins right
      static const char *kDescriptions[] = {"PORTBOX2", "FT232R USB UART", "", "PORTBO", "portbox", "PORTBOX "};
      fake::Device other = FuzzDevice();
      other.description = kDescriptions[in.u8() % 6];
      other.boardId = in.u8() % 8;
      if (d.listed().size() < kMaxDevices) d.Attach(other);
      break;
    }
    case 3:
      if (!d.listed().empty()) d.Remove(in.u8() % d.listed().size());
      break;
    case 4:
    case 5: {  // a coming driver call fails or comes up short
      const uint8_t ahead = in.u8();
      const uint8_t kind = in.u8();
      fake::Fault fault;
      if (kind & 0x80) {
        fault.status = 1 + kind % 8;
      } else {
        fault.count = kind % 40;
      }
      d.FailAhead(ahead % 12, fault);
      break;
    }
    case 6:
      if (auto *dev = listedDevice()) {
        const uint8_t n = in.u8() % 8;
        for (uint8_t i = 0; i < n; ++i) dev->pending.push_back(in.u8());
      }
      break;
    case 7:
      if (auto *dev = listedDevice()) dev->pending.clear();
      break;
    case 8:
      if (auto *dev = listedDevice()) {
        const uint8_t dribble = in.u8();
        dev->dribble = dribble < 0x80 ? dribble % 8 : UINT32_MAX;  // late, silent or whole
      }
      break;
    case 9:
      if (auto *dev = listedDevice()) dev->autoReply = !dev->autoReply;
      break;
    case 10:
      if (auto *dev = listedDevice()) {
        dev->modemStatus = in.u32();
        dev->unterminatedSerial = (dev->modemStatus & 0x100000) != 0;
      }
      break;
    case 11:
      d.SetListExtra(in.u8() % 3);  // the listing counts devices that went away since
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  driver().ClearFaults();  // nothing of the last input may play here
  DioCloseAll();
  driver().Reset();
  static const bool trace = std::getenv("HALVEX_FUZZ_TRACE") != nullptr;  // each call and its result
  Reader in{data, size};
  for (int step = 0; step < 256 && !in.empty(); ++step) {
    const uint8_t op = in.u8();
    if (op < 0xC0) {
      const auto before = Snapshot();
      const Buffers buffers = SharedBuffers();
      driver().ClearLog();
      current = nullptr;
      const Call call = CallEntryPoint(in, op % kCallSteps);
      current = &call;
      if (trace)
        std::fprintf(stderr, "%.*s(%d) -> %d, %zu driver calls\n", static_cast<int>(call.name.size()), call.name.data(),
                     call.id, call.result, driver().log().size());
      CheckCall(before, buffers);
      current = nullptr;
    } else {
      Behave(in, op);
    }
  }
  DioCloseAll();
  Require(driver().OpenHandles() == 0 && driver().violations().empty(), "handles left open after DioCloseAll");
  return 0;
}

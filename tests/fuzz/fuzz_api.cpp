// Fuzzing the whole API over the fake driver. The input is read as a
// sequence of steps: each is either one entry-point call with its arguments
// (device IDs across the whole 32-bit range, lengths, values) or one driver
// behaviour (a device attached or removed, a status or a short count for a
// coming driver call, reply bytes queued, replies made late or silent, the
// modem lines). After every call the harness checks:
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
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/device.h"
#include "halvex.h"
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

enum class Kind { Open, Close, CloseAll, Exchange, Upload, Status, Placeholder, BadLength };
// What a failed call leaves in its outputs: anything; nothing at all;
// nothing unless it read (DioGetIO); -1 in the first of DioGetID's.
enum class OnFailure { Anything, Untouched, UntouchedUnlessRead, IdMark };

struct Call {
  const char *name = "";
  int32_t id = 0;
  Kind kind = Kind::Exchange;
  uint32_t request = 0;                                                           // Exchange: request length
  uint32_t reply = 0;                                                             // Exchange: reply length, 0 for none
  std::function<int32_t(const Bytes &)> value = [](const Bytes &) { return 1; };  // result of a whole exchange
  std::vector<Region> outputs;
  OnFailure onFailure = OnFailure::Anything;
  uint16_t length = 0;    // Upload
  int32_t badResult = 0;  // BadLength
  bool unload = false;    // the unload handler: as DioCloseAll, with no result
  int32_t result = 0;
};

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
    std::fprintf(stderr, "in %s(id %d) -> %d\n", current->name, current->id, current->result);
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
  switch (call.kind) {
    case Kind::Open: CheckOpen(call, before); return;
    case Kind::Placeholder:
    case Kind::BadLength:
      Require(ev.empty(), "traffic from a call that must make none");
      Require(call.result == call.badResult, "wrong result");
      return;
    case Kind::Close:
      if (!open) {
        Require(ev.empty() && call.result == (InRange(call.id) ? 1 : 0), "DioClose of a free or invalid ID");
        return;
      }
      Require(ev.size() == 1 && ev[0].op == Op::Close && ev[0].handle == handle, "DioClose is not one close");
      Require(call.result == (ev[0].status == FT_OK ? 1 : 0), "DioClose's result is not the close's");
      return;
    case Kind::CloseAll: {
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
  if (call.kind == Kind::Upload && call.length == 0) {
    Require(ev.empty() && call.result == 1, "an empty upload");
    return;
  }
  if (!open) {
    Require(ev.empty() && call.result == 0, "a free slot reached the driver or succeeded");
    return;
  }
  std::size_t at = 0;
  int32_t expected = 0;
  if (call.kind == Kind::Status) {
    Require(ev.size() == 1 && ev[0].op == Op::GetModemStatus && ev[0].handle == handle, "DioPGStatus is not one query");
    expected = ev[0].status == FT_OK ? 1 : 0;
    if (expected == 1) {
      const uint16_t state = *Output<uint16_t>(0);
      Require(state == 0 || state == 32 || state == 64 || state == 128, "a generator state that does not exist");
    }
    at = 1;
  } else if (call.kind == Kind::Upload) {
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
    expected = CheckExchange(at, handle, call.request, call.reply, &reply) ? call.value(reply) : 0;
  }
  Require(at == ev.size(), "driver calls after the exchange ended");
  Require(call.result == expected, "the result is not the one the exchange gives (" + std::to_string(expected) + ")");
}

void CheckTable(const Call &call, const std::vector<SlotCopy> &before) {
  const auto after = Snapshot();
  std::set<FT_HANDLE> held;
  for (std::size_t id = 0; id < after.size(); ++id) {
    const SlotCopy &s = after[id];
    const bool mayChange = (call.kind == Kind::Open && call.result == call.id && static_cast<int32_t>(id) == call.id) ||
                           (call.kind == Kind::Close && static_cast<int32_t>(id) == call.id) ||
                           call.kind == Kind::CloseAll;
    if (!mayChange) Require(s == before[id], "slot " + std::to_string(id) + " changed");
    if ((call.kind == Kind::Close && static_cast<int32_t>(id) == call.id) || call.kind == Kind::CloseAll) {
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
  const bool failed = call.kind == Kind::Open ? call.result < 0 : call.result == 0;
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

int32_t Pack(const Bytes &r) {
  return static_cast<int32_t>(uint32_t{r[0]} << 24 | uint32_t{r[1]} << 16 | uint32_t{r[2]} << 8 | uint32_t{r[3]});
}

// A command of the byte-wide or 12-bit ports: request of n bytes, one
// acknowledgement byte.
void Command(Call &c, const char *name, uint32_t request) {
  c.name = name;
  c.request = request;
  c.reply = 1;
}

// A read: the letter alone; the reply goes to the given outputs.
void ReadInto(Call &c, const char *name, uint32_t reply, std::vector<Region> outputs) {
  c.name = name;
  c.request = 1;
  c.reply = reply;
  c.outputs = std::move(outputs);
}

// The 59 entry points, then the unload handler (every slot is this process's).
constexpr int kEntryPoints = 60;

Call CallEntryPoint(Reader &in, int which) {
  Call c;
  c.id = PickId(in);
  const int32_t id = c.id;
  std::memset(canvas, kGuard, sizeof canvas);
  uint8_t *b[6];
  uint16_t *w[3];
  for (int k = 0; k < 6; ++k) b[k] = Output(k);
  for (int k = 0; k < 3; ++k) w[k] = Output<uint16_t>(k);
  auto bytes = [&](int n) {
    std::vector<Region> r;
    for (int k = 0; k < n; ++k) r.push_back(RegionOf(b[k]));
    return r;
  };
  auto words = [&](int n) {
    std::vector<Region> r;
    for (int k = 0; k < n; ++k) r.push_back(RegionOf(w[k]));
    return r;
  };
  const uint8_t v1 = in.u8(), v2 = in.u8(), v3 = in.u8(), v4 = in.u8();
  const uint16_t e1 = in.u16(), e2 = in.u16();
  blocks.clear();
  switch (which) {
    case 0:
      c.name = "DioOpen";
      c.kind = Kind::Open;
      c.result = DioOpen(id);
      break;
    case 1:
      c.name = "DioClose";
      c.kind = Kind::Close;
      c.result = DioClose(id);
      break;
    case 2:
      c.name = "DioCloseAll";
      c.kind = Kind::CloseAll;
      c.result = DioCloseAll();
      break;
    case 3: {
      c.name = "DioGetID";
      c.request = 1;
      c.reply = 2;
      int32_t *first = Output<int32_t>(0);
      int32_t *second = Output<int32_t>(1);
      c.outputs = {RegionOf(first), RegionOf(second)};
      c.onFailure = OnFailure::IdMark;
      c.result = DioGetID(id, first, second);
      if (c.result == 1) Require(*first >= 0 && *first <= 255 && *second >= 0 && *second <= 255, "identity bytes");
      break;
    }
    case 4:
      c.name = "DioGetVersion";
      c.request = 1;
      c.reply = 4;
      c.value = Pack;
      c.result = DioGetVersion(id);
      break;
    case 5:
      Command(c, "DioReset", 1);
      c.result = DioReset(id);
      break;
    case 6:
      Command(c, "DioSetDir", 3);
      c.result = DioSetDir(id, v1, v2);
      break;
    case 7:
      ReadInto(c, "DioRead", 2, bytes(2));
      c.result = DioRead(id, b[0], b[1]);
      break;
    case 8:
      ReadInto(c, "DioReadL", 6, bytes(6));
      c.result = DioReadL(id, b[0], b[1], b[2], b[3], b[4], b[5]);
      break;
    case 9:
      Command(c, "DioWrite", 3);
      c.result = DioWrite(id, v1, v2);
      break;
    case 10:
      Command(c, "DioWriteL", 5);
      c.result = DioWriteL(id, v1, v2, v3, v4);
      break;
    case 11:
      Command(c, "DioLevelMode", 3);
      c.result = DioLevelMode(id, v1, v2);
      break;
    case 12:
      Command(c, "DioSetLevel", 5);
      c.result = DioSetLevel(id, v1, v2, v3, v4);
      break;
    case 13:
      ReadInto(c, "DioReadLevel", 4, bytes(4));
      c.result = DioReadLevel(id, b[0], b[1], b[2], b[3]);
      break;
    case 14:
      Command(c, "DioClrLevel", 3);
      c.result = DioClrLevel(id, v1, v2);
      break;
    case 15:
      Command(c, "DioSetDirA", 2);
      c.result = DioSetDirA(id, v1);
      break;
    case 16:
      ReadInto(c, "DioReadA", 1, bytes(1));
      c.result = DioReadA(id, b[0]);
      break;
    case 17:
      ReadInto(c, "DioReadAL", 3, bytes(3));
      c.result = DioReadAL(id, b[0], b[1], b[2]);
      break;
    case 18:
      Command(c, "DioWriteA", 2);
      c.result = DioWriteA(id, v1);
      break;
    case 19:
      Command(c, "DioWriteAL", 3);
      c.result = DioWriteAL(id, v1, v2);
      break;
    case 20:
      Command(c, "DioSetLevelA", 3);
      c.result = DioSetLevelA(id, v1, v2);
      break;
    case 21:
      ReadInto(c, "DioReadLevelA", 2, bytes(2));
      c.result = DioReadLevelA(id, b[0], b[1]);
      break;
    case 22:
      Command(c, "DioClrLevelA", 2);
      c.result = DioClrLevelA(id, v1);
      break;
    case 23:
      Command(c, "DioSetDirB", 2);
      c.result = DioSetDirB(id, v1);
      break;
    case 24:
      ReadInto(c, "DioReadB", 1, bytes(1));
      c.result = DioReadB(id, b[0]);
      break;
    case 25:
      ReadInto(c, "DioReadBL", 3, bytes(3));
      c.result = DioReadBL(id, b[0], b[1], b[2]);
      break;
    case 26:
      Command(c, "DioWriteB", 2);
      c.result = DioWriteB(id, v1);
      break;
    case 27:
      Command(c, "DioWriteBL", 3);
      c.result = DioWriteBL(id, v1, v2);
      break;
    case 28:
      Command(c, "DioSetLevelB", 3);
      c.result = DioSetLevelB(id, v1, v2);
      break;
    case 29:
      ReadInto(c, "DioReadLevelB", 2, bytes(2));
      c.result = DioReadLevelB(id, b[0], b[1]);
      break;
    case 30:
      Command(c, "DioClrLevelB", 2);
      c.result = DioClrLevelB(id, v1);
      break;
    case 31:
      Command(c, "DioSetDirE", 3);
      c.result = DioSetDirE(id, e1);
      break;
    case 32:
      ReadInto(c, "DioReadE", 2, words(1));
      c.result = DioReadE(id, w[0]);
      break;
    case 33:
      ReadInto(c, "DioReadEL", 6, words(3));
      c.result = DioReadEL(id, w[0], w[1], w[2]);
      break;
    case 34:
      Command(c, "DioWriteE", 3);
      c.result = DioWriteE(id, e1);
      break;
    case 35:
      Command(c, "DioWriteEL", 5);
      c.result = DioWriteEL(id, e1, e2);
      break;
    case 36:
      Command(c, "DioSetLevelE", 5);
      c.result = DioSetLevelE(id, e1, e2);
      break;
    case 37:
      ReadInto(c, "DioReadLevelE", 4, words(2));
      c.result = DioReadLevelE(id, w[0], w[1]);
      break;
    case 38:
      Command(c, "DioClrLevelE", 3);
      c.result = DioClrLevelE(id, e1);
      break;
    case 39:
      Command(c, "DioPGOutParam", 11);
      c.result = DioPGOutParam(id, e1, e2, v1, in.u16());
      break;
    case 40: {
      c.name = "DioPGSetData";
      c.kind = Kind::Upload;
      // Mostly short uploads; now and then one of any length up to the whole memory.
      c.length = (v1 & 0xF0) == 0xF0 ? e1 : static_cast<uint16_t>(e1 % 100);
      c.result = DioPGSetData(id, c.length, Block(in, c.length, true));
      break;
    }
    case 41:
      Command(c, "DioPGOut", 8);
      c.value = [](const Bytes &r) { return r[0] == 0x80 ? 1 : 0; };
      c.result = DioPGOut(id, e1, e2, in.u16());
      break;
    case 42:
      c.name = "DioPGStop";
      c.request = 1;
      c.result = DioPGStop(id);
      break;
    case 43:
      c.name = "DioPGStatus";
      c.kind = Kind::Status;
      c.outputs = words(1);
      c.onFailure = OnFailure::Untouched;
      c.result = DioPGStatus(id, w[0]);
      break;
    case 44:
      Command(c, "DioPGClrStatus", 1);
      c.result = DioPGClrStatus(id);
      break;
    case 45:
      c.name = "DioSetStatus";
      c.request = 2;
      c.result = DioSetStatus(id, static_cast<int32_t>(in.u32()));
      break;
    case 46:
      c.name = "DioPGInParam";
      c.kind = Kind::Placeholder;
      c.result = DioPGInParam(id, v1, v2, e1, e2);
      break;
    case 47:
      c.name = "DioPGSetStart";
      c.kind = Kind::Placeholder;
      c.result = DioPGSetStart(id, v1, v2, e1, e2);
      break;
    case 48:
      c.name = "DioGenCmd1";
      c.kind = Kind::Placeholder;
      c.result = DioGenCmd1(id, v1, v2, e1, e2);
      break;
    case 49:
      c.name = "DioPGMemory";
      c.kind = Kind::Placeholder;
      c.result = DioPGMemory(id, v1, e1);
      break;
    case 50:
      c.name = "DioPGGetData";
      c.kind = Kind::Placeholder;
      c.result = DioPGGetData(id, v1, e1);
      break;
    case 51:
      c.name = "DioPGIn";
      c.kind = Kind::Placeholder;
      c.result = DioPGIn(id, v1, e1);
      break;
    case 52:
      c.name = "DioPGRamToRom";
      c.kind = Kind::Placeholder;
      c.result = DioPGRamToRom(id, v1, e1);
      break;
    case 53:
      c.name = "DioPGRomToRam";
      c.kind = Kind::Placeholder;
      c.result = DioPGRomToRam(id, v1, e1);
      break;
    case 54: {
      c.name = "DioOption";
      // Mostly lengths in range; sometimes any 32-bit value.
      const int32_t n = (v1 & 0xC0) == 0xC0 ? static_cast<int32_t>(in.u32()) : v1 % 16;
      const int32_t m = (v2 & 0xC0) == 0xC0 ? static_cast<int32_t>(in.u32()) : v2 % 16;
      const bool nOk = static_cast<uint32_t>(n) <= 15;
      const bool mOk = static_cast<uint32_t>(m) <= 15;
      const uint8_t *request = Block(in, nOk ? static_cast<std::size_t>(n) : 0, true);
      uint8_t *reply = (m == 0 && (v3 & 1)) ? nullptr : b[0];
      if (!nOk || !mOk) {
        c.kind = Kind::BadLength;
        c.badResult = !nOk ? -1 : -2;
      } else {
        c.request = static_cast<uint32_t>(n) + 1;
        c.reply = static_cast<uint32_t>(m) + 1;
        c.outputs = {RegionOf(b[0], static_cast<std::size_t>(m))};
        c.onFailure = OnFailure::Untouched;
        driver().SetAutoReplyLength(
            'D', (v4 & 0x0F) == 0x0F ? v4 >> 4 : c.reply);  // now and then a board that answers otherwise
      }
      c.result = DioOption(id, n, request, m, reply);
      driver().SetAutoReplyLength('D', 0);
      break;
    }
    case 55:
      c.name = "DioGetSRAM";
      c.request = 5;
      c.reply = 16;
      c.outputs = {RegionOf(b[0], 16)};
      c.result = DioGetSRAM(id, static_cast<int32_t>(in.u32()), b[0]);
      break;
    case 56:
      c.name = "DioGetRegis";
      c.request = 3;
      c.reply = 32;
      c.outputs = {RegionOf(b[0], 32)};
      c.result = DioGetRegis(id, b[0]);
      break;
    case 57:
      ReadInto(c, "DioGetIO", 1, bytes(1));
      c.request = 3;
      c.onFailure = OnFailure::UntouchedUnlessRead;
      c.result = DioGetIO(id, v1, b[0]);
      break;
    case 58: {
      Command(c, "DioRunBTLD", 9);
      c.result = DioRunBTLD(id, reinterpret_cast<const char *>(Block(in, 7, false)));
      break;
    }
    case 59:
      c.name = "the unload handler";
      c.kind = Kind::CloseAll;
      c.unload = true;
      halvex::OnProcessDetach();
      break;
    default: break;
  }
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
  if (call.kind == Kind::Placeholder || call.kind == Kind::BadLength) {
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
      const Call call = CallEntryPoint(in, op % kEntryPoints);
      current = &call;
      if (trace)
        std::fprintf(stderr, "%s(%d) -> %d, %zu driver calls\n", call.name, call.id, call.result,
                     driver().log().size());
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

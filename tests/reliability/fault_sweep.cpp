// The fault sweep. Each entry point runs once against healthy boards and its
// driver calls are recorded. Then it runs again, once for every call of that
// record and every way the driver can fail that call: an error status, and for
// writes and reads every telling short count. Each faulted run must give the
// result the entry point promises for that failure, repeat no request, leave
// every handle either closed exactly once or held by its slot, and leave the
// device table as the entry point's own contract says.
//
// The positions come from the record itself, so a new entry point needs only
// a row in the table below; a check against the public header makes sure
// that no entry point lacks one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "device/device.h"
#include "halvex.h"
#include "support/entry_points.h"
#include "support/fake_driver.h"

namespace fake {
namespace {

constexpr int32_t kId = 3;

// How a failure of one driver call reaches the caller.
enum class Shape {
  Exchange,  // one request to one open board: the call fails, nothing is retried but the reads
  Search,    // DioOpen: a failure turns the device it hits away and the search goes on
  Close,     // a close that reports an error gives 0 and frees its slot all the same
};

// The memory the outputs of a call point into, marked beforehand so that
// every store shows.
struct Out {
  uint8_t bytes[48];
  uint16_t words[4];
  int32_t ints[2];
};
constexpr uint8_t kMark = 0xA5;

Out Marked() {
  Out out;
  std::memset(&out, kMark, sizeof out);
  return out;
}

struct Row {
  std::string name;  // the entry point, then optionally a space and a note
  Shape shape;
  std::function<void()> arrange;  // attaches and opens boards on an empty bus
  std::function<int32_t(Out &)> act;
  int32_t success;
  int32_t failure;
  std::function<void(const Out &)> afterFailure = {};  // what the outputs hold after a failure
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// Board kId attached and opened, answering each request letter with its reply.
std::function<void()> Board(std::map<uint8_t, Bytes> replies = {}) {
  return [replies] {
    const int index = bus().AttachBoard(kId);
    for (const auto &[letter, reply] : replies) bus().device(index).replies[letter] = reply;
    ASSERT_EQ(DioOpen(kId), kId) << bus().Transcript();
  };
}

// Board 2 already open at index 0, where a second open is refused; then a
// device of another description, board 7, a "PORTBOX2" device that would
// answer 5, and board 5 last, so that a failure on its way leaves nothing to
// find.
void SearchScene() {
  bus().AttachBoard(2);
  ASSERT_EQ(DioOpen(2), 2);
  Device other;
  other.description = "FT232R USB UART";
  bus().Attach(other);
  bus().AttachBoard(7);
  Device longer;
  longer.description = "PORTBOX2";
  longer.replies['@'] = {5, 0};
  bus().Attach(longer);
  bus().AttachBoard(5, 0x33, "SERIAL-LONGER-THAN-15");
}

void SeveralBoards() {
  for (int id : {2, 40, 127}) {
    bus().AttachBoard(id);
    ASSERT_EQ(DioOpen(id), id);
  }
}

void Untouched(const Out &out) {
  const Out marked = Marked();
  EXPECT_EQ(std::memcmp(&out, &marked, sizeof out), 0) << "an output was written after a failure";
}

const uint8_t kPattern[40] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
                              0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B,
                              0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
const uint8_t kRequest[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

Bytes Count(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(0xC0 + i);
  return bytes;
}
const Bytes kAck = {0x06};

// The arguments of a row from the table: values of each width in turn,
// outputs in the marked memory.
struct Arguments {
  Out &out;
  int nextByte = 0, nextWord = 0, nextInt = 0;
  template <typename T>
  T Get() {
    if constexpr (std::is_same_v<T, uint8_t *>) return &out.bytes[nextByte++];
    if constexpr (std::is_same_v<T, uint16_t *>) return &out.words[nextWord++];
    if constexpr (std::is_same_v<T, int32_t *>) return &out.ints[nextInt++];
    if constexpr (std::is_same_v<T, const char *>) return "BOOT\0XY";
    if constexpr (std::is_same_v<T, const uint8_t *>) return kPattern;
    if constexpr (std::is_integral_v<T>) return static_cast<T>(0x1234 + 0x11 * nextInt++);
  }
};

// A row of the table as a row of the sweep: its board answers its request
// letter with a reply of the row's length (a started run's 0x80 for a
// confirmation); it succeeds with 1 (a placeholder with 0) and fails with 0.
template <typename Fn>
Row FromTable(const entry::Row &entry, Fn fn) {
  std::map<uint8_t, Bytes> replies;
  if (entry.letter != 0 && entry.letter != '@' && entry.reply > 0) {
    replies[entry.letter] = entry.shape == entry::Shape::Confirm ? Bytes{0x80} : Count(entry.reply);
  }
  Row row{std::string(entry.name),
          Shape::Exchange,
          Board(replies),
          [fn](Out &out) {
            Arguments arguments{out};
            return entry::Invoke(fn, kId, arguments);
          },
          entry.shape == entry::Shape::Placeholder ? 0 : 1,
          0};
  if (entry.onFailure == entry::OnFailure::Untouched) row.afterFailure = Untouched;
  if (entry.onFailure == entry::OnFailure::IdMark) {
    row.afterFailure = [](const Out &o) {
      EXPECT_EQ(o.ints[0], -1);
      EXPECT_EQ(o.ints[1], Marked().ints[1]) << "the second output is left as it was";
    };
  }
  return row;
}

// Whether the table's row is swept as it stands; the others have rows of
// their own below.
bool SweptFromTable(const entry::Row &row) {
  using entry::Shape;
  return row.shape != Shape::Open && row.shape != Shape::Close && row.shape != Shape::CloseAll &&
         row.shape != Shape::Upload && row.shape != Shape::Option && row.shape != Shape::Version;
}

// Every entry point, with the replies its board gives, its result when all
// goes well and its result when a driver call fails.
std::vector<Row> Rows() {
  using S = Shape;
  std::vector<Row> rows = {
      {"DioOpen", S::Search, SearchScene, [](Out &) { return DioOpen(5); }, 5, -3},
      {"DioClose", S::Close, Board(), [](Out &) { return DioClose(kId); }, 1, 0},
      {"DioCloseAll", S::Close, SeveralBoards, [](Out &) { return DioCloseAll(); }, 1, 0},
      {"DioGetVersion", S::Exchange, Board({{'A', {1, 2, 3, 4}}}), [](Out &) { return DioGetVersion(kId); }, 0x01020304,
       0},
      {"DioPGSetData", S::Exchange, Board({{0x60, kAck}}),
       [](Out &) { return DioPGSetData(kId, sizeof kPattern, kPattern); }, 1, 0},  // three chunks
      {"DioOption", S::Exchange, Board({{'D', Count(5)}}),
       [](Out &o) { return DioOption(kId, 3, kRequest, 4, o.bytes); }, 1, 0, Untouched},
      {"DioOption at both limits", S::Exchange, Board({{'D', Count(16)}}),
       [](Out &o) { return DioOption(kId, 15, kRequest, 15, o.bytes); }, 1, 0, Untouched},
  };
#define HALVEX_SWEEP_ROW(name, ...)                                       \
  if (const entry::Row &row = *entry::Find(#name); SweptFromTable(row)) { \
    rows.push_back(FromTable(row, &::name));                              \
  }
  HALVEX_ENTRY_POINTS(HALVEX_SWEEP_ROW)
#undef HALVEX_SWEEP_ROW
  return rows;
}

// One slot as the table holds it, with its handle replaced by the device the
// driver has open behind it (-1 when none).
struct Slot {
  int16_t id;
  int16_t idByte2;
  uint32_t ownerPid;
  int32_t deviceIndex;
  bool noHandle;  // the handle is the free mark
  int device;
  std::string serial;
  bool operator==(const Slot &) const = default;
};

std::vector<Slot> Table() {
  std::vector<Slot> table;
  for (const halvex::DeviceSlot &slot : halvex::DeviceTable) {
    table.push_back({slot.id, slot.idByte2, slot.ownerPid, slot.deviceIndex,
                     slot.handle == reinterpret_cast<FT_HANDLE>(1), bus().DeviceOfHandle(slot.handle),
                     std::string(slot.serial, strnlen(slot.serial, sizeof slot.serial))});
  }
  return table;
}

std::string Describe(const std::vector<Slot> &table) {
  std::ostringstream out;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Slot &s = table[i];
    if (s.id == -1 && s.noHandle && s.idByte2 == 0 && s.ownerPid == 0 && s.deviceIndex == -1 && s.serial.empty()) {
      continue;
    }
    out << "slot " << i << ": id " << s.id << " idByte2 " << s.idByte2 << " pid " << s.ownerPid << " index "
        << s.deviceIndex << " device " << s.device << " serial '" << s.serial << "'\n";
  }
  return out.str();
}

struct Played {
  int32_t result = 0;
  std::vector<Call> log;
  std::string transcript;
  std::vector<Slot> before;
  std::vector<Slot> after;
  Out out;
};

// Plays the row on a fresh bus, with the call at `position` of its record
// failing as `fault` says, and checks the handle accounting while the boards
// are still open.
Played Play(const Row &row, std::optional<std::pair<std::size_t, Fault>> fault) {
  DioCloseAll();
  bus().Reset();
  row.arrange();
  bus().ClearLog();
  Played run;
  run.before = Table();
  if (fault) bus().FailAhead(fault->first, fault->second);
  run.out = Marked();
  run.result = row.act(run.out);
  run.log = bus().log();
  run.transcript = bus().Transcript();
  run.after = Table();

  EXPECT_TRUE(bus().violations().empty()) << bus().violations().front() << '\n' << run.transcript;
  std::size_t held = 0;
  for (std::size_t id = 0; id < run.after.size(); ++id) {
    const Slot &slot = run.after[id];
    if (slot.id == -1) {
      EXPECT_TRUE(slot.noHandle) << "free slot " << id << " keeps a handle";
      continue;
    }
    EXPECT_EQ(slot.id, static_cast<int16_t>(id)) << "slot " << id << " holds another ID";
    EXPECT_EQ(slot.device, slot.deviceIndex) << "slot " << id << " holds a handle the driver has not open";
    ++held;
  }
  EXPECT_EQ(bus().OpenHandles(), held) << "a handle is open that no slot holds\n" << run.transcript;
  return run;
}

std::vector<Fault> FaultsFor(const Call &call) {
  std::vector<Fault> faults{{FT_IO_ERROR, {}}};
  if (call.op == Op::Write || call.op == Op::Read) {
    const uint32_t n = call.requested;
    for (uint32_t count : std::set<uint32_t>{0, 1, n / 2, n - 1}) {
      if (count < n) faults.push_back({FT_OK, count});
    }
  }
  return faults;
}

std::string Describe(const Fault &fault) {
  if (fault.status != FT_OK) return "status " + std::to_string(fault.status);
  return "count " + std::to_string(*fault.count);
}

// Whether the call failing this way must give the row's failure result.
// `kept` is the enumeration index of the board the successful run opened.
bool Fails(const Row &row, const Call &call, const Fault &fault, int kept) {
  const bool silentRead = call.op == Op::Read && fault.status == FT_OK && fault.count == 0u;
  switch (row.shape) {
    case Shape::Close: return true;
    case Shape::Exchange: return !silentRead;  // a read that timed out with nothing is simply tried again
    case Shape::Search:
      if (call.op == Op::ListDevices) return true;
      if (call.device != kept) return false;  // that device is turned away in any case
      // The time-outs and link settings are not checked; the identity query
      // makes one read only.
      return call.op != Op::SetTimeouts && !IsLinkSetting(call.op) && call.op != Op::Close;
  }
  return true;
}

// The requests each device received, whole or not, in order.
std::map<int, std::vector<Bytes>> WritesByDevice(const std::vector<Call> &log) {
  std::map<int, std::vector<Bytes>> writes;
  for (const Call &call : log) {
    if (call.op == Op::Write) writes[call.device].push_back(call.bytes);
  }
  return writes;
}

struct Figures {
  std::size_t rows = 0;
  std::size_t positions = 0;
  std::size_t runs = 0;
  ~Figures() {
    if (rows > 0) {
      std::printf("fault sweep: %zu rows, %zu call positions, %zu faulted runs\n", rows, positions, runs);
    }
  }
};
Figures figures;

class FaultSweep : public ::testing::TestWithParam<Row> {};

TEST_P(FaultSweep, EveryDriverFailureGivesItsResultAndLeavesTheTableSound) {
  const Row &row = GetParam();
  const Played clean = Play(row, {});
  ASSERT_EQ(clean.result, row.success) << clean.transcript;
  int kept = -1;
  for (std::size_t id = 0; id < clean.after.size(); ++id) {
    if (clean.before[id].id == -1 && clean.after[id].id != -1) kept = clean.after[id].deviceIndex;
  }
  const auto cleanWrites = WritesByDevice(clean.log);
  ++figures.rows;
  figures.positions += clean.log.size();

  for (std::size_t position = 0; position < clean.log.size(); ++position) {
    const Call &target = clean.log[position];
    for (const Fault &fault : FaultsFor(target)) {
      SCOPED_TRACE("call " + std::to_string(position) + ", " + Name(target.op) + " to device " +
                   std::to_string(target.device) + ", fails with " + Describe(fault) + "\nsuccessful run:\n" +
                   clean.transcript);
      const Played run = Play(row, std::make_pair(position, fault));
      ++figures.runs;
      SCOPED_TRACE("faulted run:\n" + run.transcript);
      ASSERT_GT(run.log.size(), position);
      ASSERT_EQ(run.log[position].op, target.op) << "the run went another way before the fault";
      const bool fails = Fails(row, target, fault, kept);
      EXPECT_EQ(run.result, fails ? row.failure : row.success);

      // The table: a failed open leaves it as it was; everything else ends as
      // the successful run did (a failed close frees its slot all the same).
      const auto &expected = fails && row.shape == Shape::Search ? clean.before : clean.after;
      EXPECT_TRUE(run.after == expected) << "table now:\n"
                                         << Describe(run.after) << "expected:\n"
                                         << Describe(expected);

      // No request is sent twice: what each device received is the start of
      // what it received in the successful run.
      for (const auto &[device, writes] : WritesByDevice(run.log)) {
        const auto it = cleanWrites.find(device);
        const std::vector<Bytes> none;
        const auto &before = it == cleanWrites.end() ? none : it->second;
        EXPECT_LE(writes.size(), before.size()) << "device " << device << " received more requests";
        for (std::size_t i = 0; i < std::min(writes.size(), before.size()); ++i) {
          EXPECT_EQ(Hex(writes[i]), Hex(before[i])) << "device " << device << " request " << i;
        }
      }

      if (row.shape == Shape::Exchange) {
        if (fails) {
          // Only the remaining read attempts for the same reply may follow.
          const std::size_t after = run.log.size() - position - 1;
          const bool shortRead = target.op == Op::Read && fault.status == FT_OK;
          EXPECT_EQ(after, shortRead ? static_cast<std::size_t>(halvex::kReplyAttempts - 1) : 0u);
          for (std::size_t i = position + 1; i < run.log.size(); ++i) {
            EXPECT_EQ(run.log[i].op, Op::Read);
            EXPECT_EQ(run.log[i].requested, target.requested);
          }
          if (row.afterFailure) row.afterFailure(run.out);
        } else {
          EXPECT_EQ(run.log.size(), clean.log.size() + 1) << "one more read attempt, nothing else";
        }
      }
      if (row.shape == Shape::Search && IsLinkSetting(target.op)) {
        // The settings after a failed one are not applied.
        for (std::size_t i = position + 1; i < run.log.size(); ++i) {
          EXPECT_FALSE(run.log[i].device == target.device && IsLinkSetting(run.log[i].op))
              << Name(run.log[i].op) << " after a failed link setting";
        }
      }
    }
  }
  DioCloseAll();
  bus().Reset();
}

std::string TestName(const ::testing::TestParamInfo<Row> &info) {
  std::string name = info.param.name;
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllEntryPoints, FaultSweep, ::testing::ValuesIn(Rows()), TestName);

TEST(FaultSweepTable, HasARowForEveryDeclaredEntryPoint) {
  std::ifstream header(HALVEX_HEADER);
  ASSERT_TRUE(header) << HALVEX_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  const std::regex entry(R"(HALVEX_CALL\s+(Dio\w+)\s*\()");
  std::set<std::string> declared;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it) {
    declared.insert((*it)[1]);
  }
  std::set<std::string> swept;
  for (const Row &row : Rows()) swept.insert(row.name.substr(0, row.name.find(' ')));
  EXPECT_EQ(declared.size(), 59u);
  EXPECT_EQ(swept, declared);
}

}  // namespace
}  // namespace fake

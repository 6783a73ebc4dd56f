// halvex.dll as a Windows program sees it: loaded with LoadLibrary, every
// entry point resolved by its exported name and called through a pointer of
// its declared type, against the scripted driver built as ftd2xx.dll beside
// it. On 32-bit every entry point is also called with its arguments pushed by
// hand, to see that it removes exactly those bytes from the stack.
//
// No GoogleTest here: a small runner that prints each failure and
// "N passed, N failed".
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "halvex.h"
#include "scripted/scripted_driver.h"

namespace {

using scripted::bus;
using scripted::Bytes;
using scripted::Call;
using scripted::Device;
using scripted::FromHex;
using scripted::Hex;
using scripted::Op;

// ---- The runner ----------------------------------------------------------

struct TestCase {
  const char *name;
  void (*body)();
};
std::vector<TestCase> &Registry() {
  static std::vector<TestCase> tests;
  return tests;
}
struct Registration {
  Registration(const char *name, void (*body)()) { Registry().push_back({name, body}); }
};
#define TEST(name)                                    \
  void name();                                        \
  const Registration name##Registration(#name, name); \
  void name()

int failedChecks = 0;
void Fail(int line, const std::string &what) {
  ++failedChecks;
  std::printf("  line %d: %s\n", line, what.c_str());
}

std::string Show(const std::string &value) { return '"' + value + '"'; }
template <typename T>
std::enable_if_t<std::is_integral_v<T>, std::string> Show(T value) {
  return std::to_string(static_cast<long long>(value));
}
template <typename T>
std::string Show(const std::vector<T> &values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + Show(values[i]);
  return text + "}";
}

// What a failed check inside a table adds: the row it was on.
std::string Context() { return ""; }
std::string Context(const std::string &row) { return " [" + row + "]"; }

#define CHECK(condition)                          \
  do {                                            \
    if (!(condition)) Fail(__LINE__, #condition); \
  } while (0)
#define CHECK_EQ(actual, expected, ...)                                                                           \
  do {                                                                                                            \
    const auto actual_ = (actual);                                                                                \
    const auto expected_ = (expected);                                                                            \
    if (!(actual_ == expected_))                                                                                  \
      Fail(__LINE__,                                                                                              \
           std::string(#actual) + ": " + Show(actual_) + ", expected " + Show(expected_) + Context(__VA_ARGS__)); \
  } while (0)

// ---- halvex.dll, loaded by name --------------------------------------------

// Every entry point with the number of its 4-byte arguments.
// clang-format off
#define HALVEX_ENTRY_POINTS(X)                                                                              \
  X(DioOpen, 1) X(DioClose, 1) X(DioCloseAll, 0) X(DioGetID, 3) X(DioGetVersion, 1) X(DioReset, 1)          \
  X(DioSetDir, 3) X(DioRead, 3) X(DioReadL, 7) X(DioWrite, 3) X(DioWriteL, 5) X(DioLevelMode, 3)            \
  X(DioSetLevel, 5) X(DioReadLevel, 5) X(DioClrLevel, 3)                                                    \
  X(DioSetDirA, 2) X(DioReadA, 2) X(DioReadAL, 4) X(DioWriteA, 2) X(DioWriteAL, 3) X(DioSetLevelA, 3)       \
  X(DioReadLevelA, 3) X(DioClrLevelA, 2)                                                                    \
  X(DioSetDirB, 2) X(DioReadB, 2) X(DioReadBL, 4) X(DioWriteB, 2) X(DioWriteBL, 3) X(DioSetLevelB, 3)       \
  X(DioReadLevelB, 3) X(DioClrLevelB, 2)                                                                    \
  X(DioSetDirE, 2) X(DioReadE, 2) X(DioReadEL, 4) X(DioWriteE, 2) X(DioWriteEL, 3) X(DioSetLevelE, 3)       \
  X(DioReadLevelE, 3) X(DioClrLevelE, 2)                                                                    \
  X(DioPGOutParam, 5) X(DioPGSetData, 3) X(DioPGOut, 4) X(DioPGStop, 1) X(DioPGStatus, 2)                   \
  X(DioPGClrStatus, 1) X(DioSetStatus, 2)                                                                   \
  X(DioPGInParam, 5) X(DioPGSetStart, 5) X(DioGenCmd1, 5) X(DioPGMemory, 3) X(DioPGGetData, 3)              \
  X(DioPGIn, 3) X(DioPGRamToRom, 3) X(DioPGRomToRam, 3)                                                     \
  X(DioOption, 5) X(DioGetSRAM, 3) X(DioGetRegis, 2) X(DioGetIO, 3) X(DioRunBTLD, 2)
// clang-format on

constexpr bool k32Bit = sizeof(void *) == 4;
// DioOption leaves the 32-bit DLL only under its decorated name.
constexpr const char *kOptionExport = k32Bit ? "_DioOption@20" : "DioOption";
constexpr const char *kOptionNotExported = k32Bit ? "DioOption" : "_DioOption@20";

const char *ExportName(const char *name) { return std::string(name) == "DioOption" ? kOptionExport : name; }

// The entry points, each typed as halvex.h declares it (stdcall on 32-bit).
struct Api {
#define HALVEX_FIELD(name, args) decltype(&::name) name = nullptr;
  HALVEX_ENTRY_POINTS(HALVEX_FIELD)
#undef HALVEX_FIELD
};

struct EntryPoint {
  const char *name;
  int args;
};
const EntryPoint kEntryPoints[] = {
#define HALVEX_ROW(name, args) {#name, args},
    HALVEX_ENTRY_POINTS(HALVEX_ROW)
#undef HALVEX_ROW
};

// halvex.dll beside this program, loaded and resolved; unloaded at the end
// of its scope.
class Loaded {
 public:
  Loaded() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dll(path, n);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"halvex.dll";
    module_ = LoadLibraryW(dll.c_str());
    if (module_ == nullptr) {
      Fail(__LINE__, "LoadLibrary(halvex.dll) failed, error " + Show(GetLastError()));
      return;
    }
#define HALVEX_RESOLVE(name, args) api.name = Resolve<decltype(api.name)>(ExportName(#name));
    HALVEX_ENTRY_POINTS(HALVEX_RESOLVE)
#undef HALVEX_RESOLVE
  }
  ~Loaded() { Unload(); }
  Loaded(const Loaded &) = delete;
  Loaded &operator=(const Loaded &) = delete;

  bool ok() const { return module_ != nullptr; }
  HMODULE module() const { return module_; }
  void Unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }

  Api api;

 private:
  template <typename Fn>
  Fn Resolve(const char *name) {
    FARPROC address = GetProcAddress(module_, name);
    if (address == nullptr) Fail(__LINE__, std::string("halvex.dll exports no ") + name);
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(address));
  }

  HMODULE module_ = nullptr;
};

// A clean bus and a freshly loaded DLL; at the end every handle is closed
// (the unload sees to that) and nothing touched a handle that was not open.
class Session {
 public:
  Session() { bus().Reset(); }
  ~Session() {
    dll_.Unload();
    CHECK_EQ(bus().violations(), std::vector<std::string>{});
    CHECK_EQ(bus().OpenHandles(), std::size_t{0});
    bus().Reset();
  }
  Api &api() { return dll_.api; }
  Loaded &dll() { return dll_; }
  // Attaches a board with this ID, opens it, clears the log; its index.
  int OpenBoard(int id) {
    const int index = bus().AttachBoard(id);
    CHECK_EQ(api().DioOpen(id), id);
    bus().ClearLog();
    return index;
  }

 private:
  Loaded dll_;
};

std::vector<Op> Ops(const std::vector<Call> &calls) {
  std::vector<Op> ops;
  for (const Call &call : calls) ops.push_back(call.op);
  return ops;
}
std::vector<std::string> Names(const std::vector<Op> &ops) {
  std::vector<std::string> names;
  for (Op op : ops) names.push_back(scripted::Name(op));
  return names;
}

// ---- Exports ---------------------------------------------------------------

TEST(EveryEntryPointIsExportedUnderItsName) {
  Session session;
  if (!session.dll().ok()) return;
  for (const EntryPoint &entry : kEntryPoints) {
    CHECK(GetProcAddress(session.dll().module(), ExportName(entry.name)) != nullptr);
  }
  CHECK(GetProcAddress(session.dll().module(), kOptionNotExported) == nullptr);
}

// ---- Arguments on the stack (32-bit) -----------------------------------------

#if defined(__i386__)
// Calls fn with n 4-byte arguments pushed right to left, stores its result
// and returns how many bytes of arguments it removed; the stack pointer is
// put back either way.
extern "C" uint32_t StackRemoved(const void *fn, const uint32_t *args, uint32_t n, int32_t *result);
asm(R"(
    .text
    .globl _StackRemoved
_StackRemoved:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %edi
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %edi, %eax
    leal -8(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

extern "C" int32_t __cdecl CallerCleans(int32_t a, int32_t b) { return a + b; }
extern "C" int32_t __stdcall CalleeCleans(int32_t a, int32_t b, int32_t c) { return a + b + c; }

TEST(TheStackProbeTellsTheConventionsApart) {
  const uint32_t args[] = {1, 2, 3};
  int32_t result = 0;
  CHECK_EQ(StackRemoved(reinterpret_cast<const void *>(&CallerCleans), args, 2, &result), 0u);
  CHECK_EQ(result, 3);
  CHECK_EQ(StackRemoved(reinterpret_cast<const void *>(&CalleeCleans), args, 3, &result), 12u);
  CHECK_EQ(result, 6);
}

TEST(EachEntryPointRemovesExactlyItsOwnArguments) {
  Session session;
  if (!session.dll().ok()) return;
  // Device ID 200 reaches no board; every other argument points at scratch
  // memory, so that no path can fault whatever it takes the argument for.
  static uint8_t scratch[64];
  std::vector<uint32_t> args(8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch)));
  args[0] = 200;
  for (const EntryPoint &entry : kEntryPoints) {
    const void *fn = reinterpret_cast<const void *>(GetProcAddress(session.dll().module(), ExportName(entry.name)));
    if (fn == nullptr) continue;  // reported by the export test
    int32_t result = 0;
    const uint32_t removed = StackRemoved(fn, args.data(), static_cast<uint32_t>(entry.args), &result);
    CHECK_EQ(removed, static_cast<uint32_t>(4 * entry.args), entry.name);
  }
  CHECK_EQ(Names(Ops(bus().log())), std::vector<std::string>{});
}
#endif

// ---- Opening and the driver's calling convention ----------------------------

TEST(OpeningConfiguresTheLinkThroughFtd2xx) {
  Session session;
  if (!session.dll().ok()) return;
  bus().AttachBoard(3, 0x77);
  CHECK_EQ(session.api().DioOpen(3), 3);
  const auto &log = bus().log();
  CHECK_EQ(Names(Ops(log)),
           Names({Op::ListDevices, Op::Open, Op::SetTimeouts, Op::GetDeviceInfo, Op::SetLatencyTimer,
                  Op::SetFlowControl, Op::SetBaudRate, Op::SetDataCharacteristics, Op::SetDtr, Op::Write, Op::Read}));
  if (log.size() != 11) return;
  CHECK_EQ(log[0].args, (std::vector<uint32_t>{FT_LIST_NUMBER_ONLY, 0}));
  CHECK_EQ(log[2].args, (std::vector<uint32_t>{1000, 1000}));
  CHECK_EQ(log[4].args, (std::vector<uint32_t>{2}));
  CHECK_EQ(log[5].args, (std::vector<uint32_t>{FT_FLOW_NONE, 0, 0}));
  CHECK_EQ(log[6].args, (std::vector<uint32_t>{38400}));
  CHECK_EQ(log[7].args, (std::vector<uint32_t>{FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE}));
  CHECK_EQ(Hex(log[9].bytes), std::string("40"));
  CHECK_EQ(log[10].requested, 2u);
  int32_t idByte = -5;
  int32_t idByte2 = -5;
  CHECK_EQ(session.api().DioGetID(3, &idByte, &idByte2), 1);
  CHECK_EQ(idByte, 3);
  CHECK_EQ(idByte2, 0x77);
}

// ---- Arguments and results on the wire -------------------------------------

// One call on open board 3: what the board answers, what must be written,
// the result and the outputs the call hands back.
struct WireCase {
  const char *what;
  const char *reply;  // the board's answer to every request, hex
  std::function<int32_t(Api &, std::vector<long long> &)> call;
  std::vector<std::string> writes;
  int32_t result;
  std::vector<long long> outputs;
};

const WireCase kWireCases[] = {
    {"DioSetDir", "06", [](Api &a, auto &) { return a.DioSetDir(3, 0x12, 0x34); }, {"46 12 34"}, 1, {}},
    {"DioWriteL keeps the order of four bytes",
     "06",
     [](Api &a, auto &) { return a.DioWriteL(3, 0x01, 0x02, 0x03, 0xFF); },
     {"4A 01 02 03 FF"},
     1,
     {}},
    {"DioLevelMode", "06", [](Api &a, auto &) { return a.DioLevelMode(3, 0xA5, 0x5A); }, {"43 A5 5A"}, 1, {}},
    {"DioSetLevelA", "06", [](Api &a, auto &) { return a.DioSetLevelA(3, 0x81, 0x7E); }, {"53 81 7E"}, 1, {}},
    {"DioClrLevelB", "06", [](Api &a, auto &) { return a.DioClrLevelB(3, 0xC3); }, {"5D C3"}, 1, {}},
    {"DioWriteEL sends two 12-bit values as 6-bit pairs",
     "06",
     [](Api &a, auto &) { return a.DioWriteEL(3, 0x1234, 0xABC); },
     {"4A 34 08 3C 2A"},
     1,
     {}},
    {"DioSetDirE", "06", [](Api &a, auto &) { return a.DioSetDirE(3, 0xFFF); }, {"46 3F 3F"}, 1, {}},
    {"DioPGOutParam, type 0",
     "06",
     [](Api &a, auto &) { return a.DioPGOutParam(3, 0, 0x12, 0, 1000); },
     {"5F 00 01 00 00 00 12 00 05 30 00"},
     1,
     {}},
    {"DioPGOutParam: a mode of 256 is nonzero though its low byte is 0",
     "06",
     [](Api &a, auto &) { return a.DioPGOutParam(3, 256, 0, 0, 70); },
     {"5F 00 01 00 00 00 00 00 04 01 00"},
     1,
     {}},
    {"DioPGOutParam, type 4 sends the period as the loop count",
     "06",
     [](Api &a, auto &) { return a.DioPGOutParam(3, 0, 0, 4, 4660); },
     {"5F 00 01 00 00 00 00 04 00 34 12"},
     1,
     {}},
    {"DioPGOut confirmed",
     "80",
     [](Api &a, auto &) { return a.DioPGOut(3, 0x1234, 0x5678, 0x9ABC); },
     {"62 01 34 12 78 56 BC 9A"},
     1,
     {}},
    {"DioPGOut not confirmed",
     "06",
     [](Api &a, auto &) { return a.DioPGOut(3, 1, 2, 3); },
     {"62 01 01 00 02 00 03 00"},
     0,
     {}},
    {"DioPGStop", "", [](Api &a, auto &) { return a.DioPGStop(3); }, {"67"}, 1, {}},
    {"DioPGClrStatus", "06", [](Api &a, auto &) { return a.DioPGClrStatus(3); }, {"68"}, 1, {}},
    {"DioSetStatus sends the low byte", "", [](Api &a, auto &) { return a.DioSetStatus(3, 0x1FF); }, {"7B FF"}, 1, {}},
    {"DioReset", "06", [](Api &a, auto &) { return a.DioReset(3); }, {"42"}, 1, {}},
    {"DioGetVersion, most significant byte first",
     "01 02 03 04",
     [](Api &a, auto &) { return a.DioGetVersion(3); },
     {"41"},
     0x01020304,
     {}},
    {"DioRunBTLD sends seven bytes, a NUL among them",
     "06",
     [](Api &a, auto &) { return a.DioRunBTLD(3, "AB\0CDEFGH"); },
     {"44 7D 41 42 00 43 44 45 46"},
     1,
     {}},
    {"DioPGSetData in chunks of 16",
     "06",
     [](Api &a, auto &) {
       uint8_t data[20];
       for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(i + 1);
       return a.DioPGSetData(3, 20, data);
     },
     {"60 00 00 00 00 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", "60 00 00 10 00 00 04 00 11 12 13 14"},
     1,
     {}},
    {"DioOption: request out of range",
     "",
     [](Api &a, auto &) { return a.DioOption(3, 16, nullptr, 0, nullptr); },
     {},
     -1,
     {}},
    {"DioOption: reply out of range",
     "",
     [](Api &a, auto &) { return a.DioOption(3, 0, nullptr, -1, nullptr); },
     {},
     -2,
     {}},
    {"DioOption hands back all but the last reply byte",
     "11 22 33 44",
     [](Api &a, auto &out) {
       const uint8_t request[] = {0xAA, 0xBB};
       uint8_t reply[3] = {};
       const int32_t result = a.DioOption(3, 2, request, 3, reply);
       out.assign(reply, reply + 3);
       return result;
     },
     {"44 AA BB"},
     1,
     {0x11, 0x22, 0x33}},
    {"DioRead",
     "12 34",
     [](Api &a, auto &out) {
       uint8_t v[2] = {};
       const int32_t result = a.DioRead(3, &v[0], &v[1]);
       out.assign(v, v + 2);
       return result;
     },
     {"47"},
     1,
     {0x12, 0x34}},
    {"DioReadL keeps the order of six outputs",
     "01 02 03 04 05 06",
     [](Api &a, auto &out) {
       uint8_t v[6] = {};
       const int32_t result = a.DioReadL(3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
       out.assign(v, v + 6);
       return result;
     },
     {"48"},
     1,
     {1, 2, 3, 4, 5, 6}},
    {"DioReadLevelB",
     "A1 B2",
     [](Api &a, auto &out) {
       uint8_t v[2] = {};
       const int32_t result = a.DioReadLevelB(3, &v[0], &v[1]);
       out.assign(v, v + 2);
       return result;
     },
     {"5C"},
     1,
     {0xA1, 0xB2}},
    {"DioReadEL joins bytes 0+1, 2+4 and 3+5",
     "01 02 03 04 05 06",
     [](Api &a, auto &out) {
       uint16_t v[3] = {};
       const int32_t result = a.DioReadEL(3, &v[0], &v[1], &v[2]);
       out.assign(v, v + 3);
       return result;
     },
     {"48"},
     1,
     {0x81, 0x143, 0x184}},
    {"DioReadE takes the high byte whole",
     "00 FF",
     [](Api &a, auto &out) {
       uint16_t v = 0;
       const int32_t result = a.DioReadE(3, &v);
       out = {v};
       return result;
     },
     {"47"},
     1,
     {0x3FC0}},
    {"DioGetIO",
     "99",
     [](Api &a, auto &out) {
       uint8_t v = 0;
       const int32_t result = a.DioGetIO(3, 0x3F, &v);
       out = {v};
       return result;
     },
     {"44 7A 3F"},
     1,
     {0x99}},
    {"DioGetSRAM sends the low 16 bits of the address",
     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
     [](Api &a, auto &out) {
       uint8_t v[16] = {};
       const int32_t result = a.DioGetSRAM(3, 0x12345, v);
       out = {v[0], v[15]};
       return result;
     },
     {"44 78 45 23 00"},
     1,
     {0x00, 0x0F}},
    {"DioGetRegis reads 32 bytes",
     "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F",
     [](Api &a, auto &out) {
       uint8_t v[32] = {};
       const int32_t result = a.DioGetRegis(3, v);
       out = {v[0], v[31]};
       return result;
     },
     {"44 79 00"},
     1,
     {0x10, 0x2F}},
};

TEST(EntryPointsCarryTheirArgumentsAndResults) {
  Session session;
  if (!session.dll().ok()) return;
  for (const WireCase &c : kWireCases) {
    const int index = session.OpenBoard(3);
    Device &board = bus().device(index);
    board.responder = [reply = FromHex(c.reply)](const Bytes &) { return reply; };
    std::vector<long long> outputs;
    CHECK_EQ(c.call(session.api(), outputs), c.result, c.what);
    CHECK_EQ(bus().Writes(), c.writes, c.what);
    if (!c.outputs.empty()) CHECK_EQ(outputs, c.outputs, c.what);
    CHECK_EQ(session.api().DioClose(3), 1, c.what);
    bus().Reset();
  }
}

TEST(PGStatusReportsTheModemLines) {
  Session session;
  if (!session.dll().ok()) return;
  const int index = session.OpenBoard(3);
  const struct {
    uint32_t lines;
    uint16_t state;
  } cases[] = {{0x00, 0}, {0x80, 32}, {0x40, 128}, {0x20, 64}, {0xF0, 32}, {0x10, 0}};
  for (const auto &c : cases) {
    bus().device(index).modemStatus = c.lines;
    uint16_t state = 0xFFFF;
    CHECK_EQ(session.api().DioPGStatus(3, &state), 1);
    CHECK_EQ(state, c.state, "lines " + Show(c.lines));
  }
  CHECK_EQ(Names(Ops(bus().log())), std::vector<std::string>(6, "FT_GetModemStatus"));
}

TEST(PlaceholdersReturnZeroWithoutTraffic) {
  Session session;
  if (!session.dll().ok()) return;
  session.OpenBoard(3);
  Api &a = session.api();
  const std::vector<int32_t> results = {a.DioPGInParam(3, 1, 2, 3, 4), a.DioPGSetStart(3, 1, 2, 3, 4),
                                        a.DioGenCmd1(3, 1, 2, 3, 4),   a.DioPGMemory(3, 1, 2),
                                        a.DioPGGetData(3, 1, 2),       a.DioPGIn(3, 1, 2),
                                        a.DioPGRamToRom(3, 1, 2),      a.DioPGRomToRam(3, 1, 2)};
  CHECK_EQ(results, std::vector<int32_t>(8, 0));
  CHECK_EQ(Names(Ops(bus().log())), std::vector<std::string>{});
}

// ---- Load and unload ---------------------------------------------------------

TEST(UnloadClosesThisProcessBoardsInSlotOrder) {
  Session session;
  if (!session.dll().ok()) return;
  const int nine = bus().AttachBoard(9);
  const int three = bus().AttachBoard(3);
  CHECK_EQ(session.api().DioOpen(9), 9);
  CHECK_EQ(session.api().DioOpen(3), 3);
  bus().ClearLog();
  session.dll().Unload();
  const auto closes = bus().Calls(Op::Close);
  CHECK_EQ(Names(Ops(bus().log())), Names({Op::Close, Op::Close}));
  if (closes.size() == 2) {
    CHECK_EQ(closes[0].device, three);
    CHECK_EQ(closes[1].device, nine);
  }
  CHECK_EQ(bus().OpenHandles(), std::size_t{0});
}

TEST(UnloadWithNoBoardOpenCallsNothing) {
  Session session;
  if (!session.dll().ok()) return;
  bus().AttachBoard(1);
  CHECK_EQ(session.api().DioOpen(5), -3);
  bus().ClearLog();
  session.dll().Unload();
  CHECK_EQ(Names(Ops(bus().log())), std::vector<std::string>{});
}

TEST(EveryLoadStartsWithEverySlotFree) {
  for (int round = 0; round < 2; ++round) {
    Session session;
    if (!session.dll().ok()) return;
    bus().AttachBoard(0);
    // Slot 0 is free, not held by device 0 as zero-filled memory would say.
    CHECK_EQ(session.api().DioOpen(0), 0, "round " + Show(round));
    bus().ClearLog();
    CHECK_EQ(session.api().DioCloseAll(), 1);
    CHECK_EQ(Names(Ops(bus().log())), Names({Op::Close}));
    CHECK_EQ(session.api().DioGetVersion(127), 0);
    CHECK_EQ(session.api().DioClose(64), 1);
  }
}

DWORD WINAPI ResetFromAThread(void *parameter) {
  auto *api = static_cast<Api *>(parameter);
  return static_cast<DWORD>(api->DioReset(3));
}

TEST(ThreadsComingAndGoingLeaveTheBoardsOpen) {
  Session session;
  if (!session.dll().ok()) return;
  const int index = session.OpenBoard(3);
  bus().device(index).replies['B'] = {0x06};
  for (int round = 0; round < 2; ++round) {
    HANDLE thread = CreateThread(nullptr, 0, ResetFromAThread, &session.api(), 0, nullptr);
    CHECK(thread != nullptr);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    CHECK_EQ(result, DWORD{1});
  }
  // Only the two resets reached the driver: thread attach and detach did not
  // touch the table.
  CHECK_EQ(bus().Writes(), (std::vector<std::string>{"42", "42"}));
  CHECK_EQ(Names(Ops(bus().log())), Names({Op::Write, Op::Read, Op::Write, Op::Read}));
  CHECK_EQ(session.api().DioOpen(3), -2);
}

// The other side of the next test, in a process of its own: opens boards 9
// and 3 and ends the process with halvex.dll still loaded.
int EndWithBoardsOpen() {
  bus().Reset();
  bus().AttachBoard(9);
  bus().AttachBoard(3);
  auto *dll = new Loaded;  // never unloaded
  return dll->ok() && dll->api.DioOpen(9) == 9 && dll->api.DioOpen(3) == 3 ? 0 : 2;
}
constexpr const char *kEndWithBoardsOpen = "--end-with-boards-open";

TEST(EndingTheProcessClosesItsBoardsInSlotOrder) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  char temp[MAX_PATH];
  char witness[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  CHECK(GetTempFileNameA(temp, "hvx", 0, witness) != 0);
  SetEnvironmentVariableA("HALVEX_EXIT_WITNESS", witness);
  std::string command = std::string("\"") + exe + "\" " + kEndWithBoardsOpen;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA("HALVEX_EXIT_WITNESS", nullptr);
  CHECK(started);
  if (!started) return;
  CHECK_EQ(WaitForSingleObject(child.hProcess, 60000), DWORD{WAIT_OBJECT_0});
  DWORD code = 99;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CHECK_EQ(code, DWORD{0});
  // Board 3 lies at enumeration index 1 and board 9 at index 0: slot 3 closes first.
  std::string closed;
  if (std::FILE *file = std::fopen(witness, "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) closed += static_cast<char>(c);
    std::fclose(file);
  }
  DeleteFileA(witness);
  CHECK_EQ(closed, std::string("1\n0\n"));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == kEndWithBoardsOpen) return EndWithBoardsOpen();
  int passed = 0;
  int failed = 0;
  for (const TestCase &test : Registry()) {
    const int before = failedChecks;
    test.body();
    if (failedChecks == before) {
      ++passed;
    } else {
      ++failed;
      std::printf("FAILED %s\n", test.name);
    }
  }
  std::printf("halvex.dll (%d-bit) under wine: %d passed, %d failed\n", k32Bit ? 32 : 64, passed, failed);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}

// halvex.dll as a Windows program sees it: loaded with LoadLibrary, every
// entry point resolved by its exported name and called through a pointer of
// its declared type, against the fake driver built as ftd2xx.dll beside it.
// On 32-bit every entry point is also called with its arguments pushed by
// hand, to see that it removes exactly those bytes from the stack. What each
// entry point sends and returns is the behaviour tests' part, run under wine
// from the same sources as on Linux.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "halvex.h"
#include "support/entry_points.h"
#include "support/fake_driver.h"

namespace {

using fake::bus;
using fake::Op;

// ---- halvex.dll, loaded by name --------------------------------------------

constexpr bool k32Bit = sizeof(void *) == 4;
// DioOption leaves the 32-bit DLL only under its decorated name.
constexpr const char *kOptionExport = k32Bit ? "_DioOption@20" : "DioOption";
constexpr const char *kOptionNotExported = k32Bit ? "DioOption" : "_DioOption@20";

const char *ExportName(const std::string &name) { return name == "DioOption" ? kOptionExport : name.c_str(); }

// The entry points, each typed as halvex.h declares it (stdcall on 32-bit).
struct Api {
#define HALVEX_FIELD(name, ...) decltype(&::name) name = nullptr;
  HALVEX_ENTRY_POINTS(HALVEX_FIELD)
#undef HALVEX_FIELD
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
      ADD_FAILURE() << "LoadLibrary(halvex.dll) failed, error " << GetLastError();
      return;
    }
#define HALVEX_RESOLVE(name, ...) api.name = Resolve<decltype(api.name)>(ExportName(#name));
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
    if (address == nullptr) ADD_FAILURE() << "halvex.dll exports no " << name;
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
    EXPECT_EQ(bus().violations(), std::vector<std::string>{});
    EXPECT_EQ(bus().OpenHandles(), std::size_t{0});
    bus().Reset();
  }
  Api &api() { return dll_.api; }
  Loaded &dll() { return dll_; }
  // Attaches a board with this ID, opens it, clears the log; its index.
  int OpenBoard(int id) {
    const int index = bus().AttachBoard(id);
    EXPECT_EQ(api().DioOpen(id), id);
    bus().ClearLog();
    return index;
  }

 private:
  Loaded dll_;
};

std::vector<std::string> Names(const std::vector<fake::Call> &calls) {
  std::vector<std::string> names;
  for (const fake::Call &call : calls) names.push_back(fake::Name(call.op));
  return names;
}
std::vector<std::string> Names(const std::vector<Op> &ops) {
  std::vector<std::string> names;
  for (Op op : ops) names.push_back(fake::Name(op));
  return names;
}

// ---- Exports ---------------------------------------------------------------

TEST(Exports, EveryEntryPointIsExportedUnderItsName) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  for (const entry::Row &row : entry::Rows()) {
    EXPECT_NE(GetProcAddress(session.dll().module(), ExportName(std::string(row.name))), nullptr) << row.name;
  }
  EXPECT_EQ(GetProcAddress(session.dll().module(), kOptionNotExported), nullptr);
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

TEST(Stack, TheStackProbeTellsTheConventionsApart) {
  const uint32_t args[] = {1, 2, 3};
  int32_t result = 0;
  EXPECT_EQ(StackRemoved(reinterpret_cast<const void *>(&CallerCleans), args, 2, &result), 0u);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(StackRemoved(reinterpret_cast<const void *>(&CalleeCleans), args, 3, &result), 12u);
  EXPECT_EQ(result, 6);
}

TEST(Stack, EachEntryPointRemovesExactlyItsOwnArguments) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  // Device ID 200 reaches no board; every other argument points at scratch
  // memory, so that no path can fault whatever it takes the argument for.
  static uint8_t scratch[64];
  std::vector<uint32_t> args(8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(scratch)));
  args[0] = 200;
  for (const entry::Row &row : entry::Rows()) {
    const std::string name(row.name);
    const void *fn = reinterpret_cast<const void *>(GetProcAddress(session.dll().module(), ExportName(name)));
    if (fn == nullptr) continue;  // reported by the export test
    int32_t result = 0;
    const uint32_t removed = StackRemoved(fn, args.data(), static_cast<uint32_t>(row.parameters), &result);
    EXPECT_EQ(removed, static_cast<uint32_t>(4 * row.parameters)) << row.name;
  }
  EXPECT_EQ(Names(bus().log()), std::vector<std::string>{});
}
#endif

// ---- Opening and the driver's calling convention ----------------------------

TEST(Driver, OpeningConfiguresTheLinkThroughFtd2xx) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  bus().AttachBoard(3, 0x77);
  EXPECT_EQ(session.api().DioOpen(3), 3);
  const auto &log = bus().log();
  EXPECT_EQ(Names(log),
            Names({Op::ListDevices, Op::Open, Op::SetTimeouts, Op::GetDeviceInfo, Op::SetLatencyTimer,
                   Op::SetFlowControl, Op::SetBaudRate, Op::SetDataCharacteristics, Op::SetDtr, Op::Write, Op::Read}));
  if (log.size() != 11) return;
  EXPECT_EQ(log[0].args, (std::vector<uint32_t>{FT_LIST_NUMBER_ONLY, 0}));
  EXPECT_EQ(log[2].args, (std::vector<uint32_t>{1000, 1000}));
  EXPECT_EQ(log[4].args, (std::vector<uint32_t>{2}));
  EXPECT_EQ(log[5].args, (std::vector<uint32_t>{FT_FLOW_NONE, 0, 0}));
  EXPECT_EQ(log[6].args, (std::vector<uint32_t>{38400}));
  EXPECT_EQ(log[7].args, (std::vector<uint32_t>{FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE}));
  EXPECT_EQ(fake::Hex(log[9].bytes), std::string("40"));
  EXPECT_EQ(log[10].requested, 2u);
  int32_t idByte = -5;
  int32_t idByte2 = -5;
  EXPECT_EQ(session.api().DioGetID(3, &idByte, &idByte2), 1);
  EXPECT_EQ(idByte, 3);
  EXPECT_EQ(idByte2, 0x77);
}

// ---- Load and unload ---------------------------------------------------------

TEST(Lifetime, UnloadClosesThisProcessBoardsInSlotOrder) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  const int nine = bus().AttachBoard(9);
  const int three = bus().AttachBoard(3);
  EXPECT_EQ(session.api().DioOpen(9), 9);
  EXPECT_EQ(session.api().DioOpen(3), 3);
  bus().ClearLog();
  session.dll().Unload();
  const auto closes = bus().Calls(Op::Close);
  EXPECT_EQ(Names(bus().log()), Names({Op::Close, Op::Close}));
  if (closes.size() == 2) {
    EXPECT_EQ(closes[0].device, three);
    EXPECT_EQ(closes[1].device, nine);
  }
  EXPECT_EQ(bus().OpenHandles(), std::size_t{0});
}

TEST(Lifetime, UnloadWithNoBoardOpenCallsNothing) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  bus().AttachBoard(1);
  EXPECT_EQ(session.api().DioOpen(5), -3);
  bus().ClearLog();
  session.dll().Unload();
  EXPECT_EQ(Names(bus().log()), std::vector<std::string>{});
}

TEST(Lifetime, EveryLoadStartsWithEverySlotFree) {
  for (int round = 0; round < 2; ++round) {
    Session session;
    ASSERT_TRUE(session.dll().ok());
    bus().AttachBoard(0);
    // Slot 0 is free, not held by device 0 as zero-filled memory would say.
    EXPECT_EQ(session.api().DioOpen(0), 0) << "round " << round;
    bus().ClearLog();
    EXPECT_EQ(session.api().DioCloseAll(), 1);
    EXPECT_EQ(Names(bus().log()), Names({Op::Close}));
    EXPECT_EQ(session.api().DioGetVersion(127), 0);
    EXPECT_EQ(session.api().DioClose(64), 1);
  }
}

DWORD WINAPI ResetFromAThread(void *parameter) {
  auto *api = static_cast<Api *>(parameter);
  return static_cast<DWORD>(api->DioReset(3));
}

TEST(Lifetime, ThreadsComingAndGoingLeaveTheBoardsOpen) {
  Session session;
  ASSERT_TRUE(session.dll().ok());
  const int index = session.OpenBoard(3);
  bus().device(index).replies['B'] = {0x06};
  for (int round = 0; round < 2; ++round) {
    HANDLE thread = CreateThread(nullptr, 0, ResetFromAThread, &session.api(), 0, nullptr);
    ASSERT_TRUE(thread != nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_EQ(result, DWORD{1});
  }
  // Only the two resets reached the driver: thread attach and detach did not
  // touch the table.
  EXPECT_EQ(bus().Writes(), (std::vector<std::string>{"42", "42"}));
  EXPECT_EQ(Names(bus().log()), Names({Op::Write, Op::Read, Op::Write, Op::Read}));
  EXPECT_EQ(session.api().DioOpen(3), -2);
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

TEST(Lifetime, EndingTheProcessClosesItsBoardsInSlotOrder) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  char temp[MAX_PATH];
  char witness[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  EXPECT_TRUE(GetTempFileNameA(temp, "hvx", 0, witness) != 0);
  SetEnvironmentVariableA("HALVEX_EXIT_WITNESS", witness);
  std::string command = std::string("\"") + exe + "\" " + kEndWithBoardsOpen;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started =
      CreateProcessA(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA("HALVEX_EXIT_WITNESS", nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), DWORD{WAIT_OBJECT_0});
  DWORD code = 99;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, DWORD{0});
  // Board 3 lies at enumeration index 1 and board 9 at index 0: slot 3 closes first.
  std::string closed;
  if (std::FILE *file = std::fopen(witness, "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) closed += static_cast<char>(c);
    std::fclose(file);
  }
  DeleteFileA(witness);
  EXPECT_EQ(closed, std::string("1\n0\n"));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::string(argv[1]) == kEndWithBoardsOpen) return EndWithBoardsOpen();
  ::testing::InitGoogleTest(&argc, argv);
  std::printf("halvex.dll (%d-bit) under wine\n", k32Bit ? 32 : 64);
  return RUN_ALL_TESTS();
}

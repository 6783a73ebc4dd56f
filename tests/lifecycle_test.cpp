// Loading and unloading the shared library: every slot starts free and the
// unload closes this process's boards, in slot order.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_driver.h"

namespace fake {
namespace {

using OpenFn = int32_t (*)(int32_t);
using VersionFn = uint32_t (*)(int32_t);
using CloseAllFn = int32_t (*)();

class Loaded {
 public:
  Loaded() : handle_(dlopen(HALVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Loaded() { Unload(); }
  bool ok() const { return handle_ != nullptr; }
  OpenFn open() const { return reinterpret_cast<OpenFn>(dlsym(handle_, "DioOpen")); }
  VersionFn version() const { return reinterpret_cast<VersionFn>(dlsym(handle_, "DioGetVersion")); }
  CloseAllFn closeAll() const { return reinterpret_cast<CloseAllFn>(dlsym(handle_, "DioCloseAll")); }
  void Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

 private:
  void *handle_;
};

TEST(Lifecycle, UnloadClosesTheProcessBoardsInSlotOrder) {
  bus().Reset();
  const int nine = bus().AttachBoard(9);
  const int three = bus().AttachBoard(3);
  Loaded library;
  ASSERT_TRUE(library.ok()) << dlerror();
  EXPECT_EQ(library.open()(9), 9);
  EXPECT_EQ(library.open()(3), 3);
  bus().ClearLog();
  library.Unload();
  const auto closes = bus().Calls(Op::Close);
  ASSERT_EQ(closes.size(), 2u) << bus().Transcript();
  EXPECT_EQ(closes[0].device, three);
  EXPECT_EQ(closes[1].device, nine);
  EXPECT_EQ(bus().log().size(), 2u);
  EXPECT_EQ(bus().OpenHandles(), 0u);
  EXPECT_TRUE(bus().violations().empty());
}

TEST(Lifecycle, UnloadWithNoBoardOpenCallsNothing) {
  bus().Reset();
  bus().AttachBoard(1);
  Loaded library;
  ASSERT_TRUE(library.ok()) << dlerror();
  EXPECT_EQ(library.open()(5), -3);  // a failed search leaves nothing open
  bus().ClearLog();
  library.Unload();
  EXPECT_TRUE(bus().log().empty()) << bus().Transcript();
}

TEST(Lifecycle, ALoadStartsWithEverySlotFree) {
  bus().Reset();
  bus().AttachBoard(0);
  for (int round = 0; round < 2; ++round) {
    Loaded library;
    ASSERT_TRUE(library.ok()) << dlerror();
    EXPECT_EQ(library.open()(0), 0) << "round " << round;  // slot 0 is free, not held by device 0
  }
  EXPECT_EQ(bus().OpenHandles(), 0u);
}

// A forked child holds the same driver handles as its parent. Unloading the
// library in the child (as its exit does) closes none of them; DioCloseAll in
// the child closes them all, the parent's boards with them.
struct ForkCase {
  const char *name;
  bool closeAllInChild;
  std::size_t closesInChild;
};

void PrintTo(const ForkCase &c, std::ostream *os) { *os << c.name; }

class ForkedChild : public ::testing::TestWithParam<ForkCase> {};

TEST_P(ForkedChild, UnloadLeavesTheParentsBoardsOpen) {
  bus().Reset();
  for (int id : {9, 3}) bus().device(bus().AttachBoard(id)).replies['A'] = {1, 2, 0, 3};
  Loaded library;
  ASSERT_TRUE(library.ok()) << dlerror();
  ASSERT_EQ(library.open()(9), 9);
  ASSERT_EQ(library.open()(3), 3);
  bus().ClearLog();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child's copy of the bus sees the child's driver calls: their count
    // is the exit status.
    if (GetParam().closeAllInChild) library.closeAll()();
    library.Unload();
    _exit(static_cast<int>(bus().Calls(Op::Close).size()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(static_cast<std::size_t>(WEXITSTATUS(status)), GetParam().closesInChild);
  // The parent's boards still answer, and its own unload closes them.
  EXPECT_EQ(library.version()(9), 0x01020003u);
  EXPECT_EQ(library.version()(3), 0x01020003u);
  bus().ClearLog();
  library.Unload();
  EXPECT_EQ(bus().Calls(Op::Close).size(), 2u) << bus().Transcript();
  EXPECT_TRUE(bus().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ForkedChild,
                         ::testing::Values(ForkCase{"ChildExits", false, 0}, ForkCase{"ChildClosesAll", true, 2}),
                         [](const auto &test) { return std::string(test.param.name); });

}  // namespace
}  // namespace fake

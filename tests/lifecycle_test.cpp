// Loading and unloading the shared library: every slot starts free and the
// unload closes this process's boards, in slot order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "scripted/scripted_driver.h"

namespace scripted {
namespace {

using OpenFn = int32_t (*)(int32_t);

class Loaded {
 public:
  Loaded() : handle_(dlopen(HALVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Loaded() { Unload(); }
  bool ok() const { return handle_ != nullptr; }
  OpenFn open() const { return reinterpret_cast<OpenFn>(dlsym(handle_, "DioOpen")); }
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

}  // namespace
}  // namespace scripted

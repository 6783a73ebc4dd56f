// Directly after the library is loaded every slot is free: each entry point
// that addresses a board, for every device ID, gives the result of a board
// that is not open and makes no driver call. The one success is an upload of
// length 0, which does not look at the slot.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "halvex.h"
#include "support/entry_points.h"
#include "support/fake_driver.h"

namespace fake {
namespace {

using ::testing::IsEmpty;

// Every argument a call takes: values in range, outputs in marked memory.
struct Arguments {
  static constexpr uint8_t kMark = 0x5A;
  uint8_t bytes[8][32];
  uint16_t words[4];
  int32_t ints[2];
  int nextBytes = 0, nextWords = 0, nextInts = 0;
  const uint8_t pattern[20] = {};

  Arguments() {
    std::memset(bytes, kMark, sizeof bytes);
    std::memset(words, kMark, sizeof words);
    std::memset(ints, kMark, sizeof ints);
  }
  template <typename T>
  T Get() {
    if constexpr (std::is_same_v<T, uint8_t *>) return bytes[nextBytes++];
    if constexpr (std::is_same_v<T, uint16_t *>) return &words[nextWords++];
    if constexpr (std::is_same_v<T, int32_t *>) return &ints[nextInts++];
    if constexpr (std::is_same_v<T, const uint8_t *>) return pattern;
    if constexpr (std::is_same_v<T, const char *>) return "abc\0def";
    if constexpr (std::is_integral_v<T>) return T{2};
  }
  // Whether the outputs hold what a failed call of this row leaves.
  bool AsLeftBy(const entry::Row &row) const {
    Arguments marked;
    switch (row.onFailure) {
      case entry::OnFailure::Anything: return true;
      case entry::OnFailure::Untouched:
      case entry::OnFailure::UntouchedUnlessRead:
        return std::memcmp(bytes, marked.bytes, sizeof bytes) == 0 &&
               std::memcmp(words, marked.words, sizeof words) == 0;
      case entry::OnFailure::IdMark: return ints[0] == -1 && ints[1] == marked.ints[1];
    }
    return false;
  }
};

class AfterLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    bus().Reset();
    bus().AttachBoard(3);  // attached, but no entry point below may reach it
    library_ = dlopen(HALVEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (library_ != nullptr) dlclose(library_);
    EXPECT_THAT(bus().violations(), IsEmpty());
  }
  template <typename Fn>
  Fn Entry(const char *name) {
    void *entry = dlsym(library_, name);
    EXPECT_NE(entry, nullptr) << name;
    return reinterpret_cast<Fn>(entry);
  }
  void *library_ = nullptr;
};

// One call of the row's entry point, resolved from the loaded library, with
// every argument from `arguments`.
using Caller = std::function<int32_t(int32_t id, Arguments &arguments)>;

TEST_F(AfterLoad, EveryEntryPointFailsForEveryIdWithoutADriverCall) {
  std::vector<std::pair<entry::Row, Caller>> calls;
#define HALVEX_CALLER(name, ...)                                                                                  \
  if (auto fn = Entry<decltype(&::name)>(#name)) {                                                                \
    calls.emplace_back(*entry::Find(#name), [fn](int32_t id, Arguments &a) { return entry::Invoke(fn, id, a); }); \
  }
  HALVEX_ENTRY_POINTS(HALVEX_CALLER)
#undef HALVEX_CALLER
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(calls.size(), entry::kCount);
  // Beside the table: the calls that succeed on any slot.
  auto pgSetData = Entry<decltype(&::DioPGSetData)>("DioPGSetData");
  auto option = Entry<decltype(&::DioOption)>("DioOption");

  for (int32_t id = 0; id <= 127; ++id) {
    for (const auto &[row, call] : calls) {
      if (row.shape == entry::Shape::Open || row.shape == entry::Shape::CloseAll) continue;
      Arguments arguments;
      // A free slot closes without a call; everything else fails.
      const int32_t result = row.shape == entry::Shape::Close ? 1 : 0;
      ASSERT_EQ(call(id, arguments), result) << row.name << " for ID " << id;
      ASSERT_TRUE(arguments.AsLeftBy(row)) << row.name << " for ID " << id << " wrote its outputs";
      ASSERT_THAT(bus().log(), IsEmpty()) << row.name << " for ID " << id << "\n" << bus().Transcript();
    }
    // An upload of length 0 does not look at the slot.
    ASSERT_EQ(pgSetData(id, 0, nullptr), 1) << "DioPGSetData of length 0 for ID " << id;
    ASSERT_EQ(option(id, 0, nullptr, 0, nullptr), 0) << "DioOption without bytes for ID " << id;
    ASSERT_THAT(bus().log(), IsEmpty()) << bus().Transcript();
  }
  EXPECT_EQ(Entry<decltype(&::DioCloseAll)>("DioCloseAll")(), 1);
  EXPECT_EQ(Entry<decltype(&::DioOpen)>("DioOpen")(128), -1);
  EXPECT_THAT(bus().log(), IsEmpty());
}

}  // namespace
}  // namespace fake

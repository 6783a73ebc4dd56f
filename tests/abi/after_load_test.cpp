// Directly after the library is loaded every slot is free: each entry point
// that addresses a board, for every device ID, gives the result of a board
// that is not open and makes no driver call. The one success is an upload of
// length 0, which does not look at the slot.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "halvex.h"
#include "support/fake_driver.h"

namespace fake {
namespace {

using ::testing::IsEmpty;

struct EntryCase {
  const char *name;
  std::function<int32_t(int32_t)> call;
  int32_t result;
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
  void *Entry(const char *name) {
    void *entry = dlsym(library_, name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }
  void *library_ = nullptr;
};

#define ENTRY(name) reinterpret_cast<decltype(&::name)>(Entry(#name))

TEST_F(AfterLoad, EveryEntryPointFailsForEveryIdWithoutADriverCall) {
  uint8_t b[6] = {};
  uint16_t w[3] = {};
  int32_t idByte = 0;
  int32_t idByte2 = 42;
  uint16_t state = 0xBEEF;
  const uint8_t request[2] = {1, 2};
  uint8_t reply[16] = {};
  uint8_t sram[16] = {};
  uint8_t registers[32] = {};
  uint8_t ioValue = 0x5A;
  const uint8_t pattern[20] = {};

  auto close = ENTRY(DioClose);
  auto getId = ENTRY(DioGetID);
  auto getVersion = ENTRY(DioGetVersion);
  auto reset = ENTRY(DioReset);
  auto setDir = ENTRY(DioSetDir);
  auto read = ENTRY(DioRead);
  auto readL = ENTRY(DioReadL);
  auto write = ENTRY(DioWrite);
  auto writeL = ENTRY(DioWriteL);
  auto levelMode = ENTRY(DioLevelMode);
  auto setLevel = ENTRY(DioSetLevel);
  auto readLevel = ENTRY(DioReadLevel);
  auto clrLevel = ENTRY(DioClrLevel);
  auto setDirA = ENTRY(DioSetDirA);
  auto readA = ENTRY(DioReadA);
  auto readAL = ENTRY(DioReadAL);
  auto writeA = ENTRY(DioWriteA);
  auto writeAL = ENTRY(DioWriteAL);
  auto setLevelA = ENTRY(DioSetLevelA);
  auto readLevelA = ENTRY(DioReadLevelA);
  auto clrLevelA = ENTRY(DioClrLevelA);
  auto setDirB = ENTRY(DioSetDirB);
  auto readB = ENTRY(DioReadB);
  auto readBL = ENTRY(DioReadBL);
  auto writeB = ENTRY(DioWriteB);
  auto writeBL = ENTRY(DioWriteBL);
  auto setLevelB = ENTRY(DioSetLevelB);
  auto readLevelB = ENTRY(DioReadLevelB);
  auto clrLevelB = ENTRY(DioClrLevelB);
  auto setDirE = ENTRY(DioSetDirE);
  auto readE = ENTRY(DioReadE);
  auto readEL = ENTRY(DioReadEL);
  auto writeE = ENTRY(DioWriteE);
  auto writeEL = ENTRY(DioWriteEL);
  auto setLevelE = ENTRY(DioSetLevelE);
  auto readLevelE = ENTRY(DioReadLevelE);
  auto clrLevelE = ENTRY(DioClrLevelE);
  auto pgOutParam = ENTRY(DioPGOutParam);
  auto pgSetData = ENTRY(DioPGSetData);
  auto pgOut = ENTRY(DioPGOut);
  auto pgStop = ENTRY(DioPGStop);
  auto pgStatus = ENTRY(DioPGStatus);
  auto pgClrStatus = ENTRY(DioPGClrStatus);
  auto setStatus = ENTRY(DioSetStatus);
  auto pgInParam = ENTRY(DioPGInParam);
  auto pgSetStart = ENTRY(DioPGSetStart);
  auto genCmd1 = ENTRY(DioGenCmd1);
  auto pgMemory = ENTRY(DioPGMemory);
  auto pgGetData = ENTRY(DioPGGetData);
  auto pgIn = ENTRY(DioPGIn);
  auto pgRamToRom = ENTRY(DioPGRamToRom);
  auto pgRomToRam = ENTRY(DioPGRomToRam);
  auto option = ENTRY(DioOption);
  auto getSram = ENTRY(DioGetSRAM);
  auto getRegis = ENTRY(DioGetRegis);
  auto getIo = ENTRY(DioGetIO);
  auto runBtld = ENTRY(DioRunBTLD);
  ASSERT_FALSE(HasFailure());

  const std::vector<EntryCase> entries = {
      {"DioClose", [&](int32_t id) { return close(id); }, 1},  // a free slot closes without a call
      {"DioGetID", [&](int32_t id) { return getId(id, &idByte, &idByte2); }, 0},
      {"DioGetVersion", [&](int32_t id) { return getVersion(id); }, 0},
      {"DioReset", [&](int32_t id) { return reset(id); }, 0},
      {"DioSetDir", [&](int32_t id) { return setDir(id, 1, 2); }, 0},
      {"DioRead", [&](int32_t id) { return read(id, &b[0], &b[1]); }, 0},
      {"DioReadL", [&](int32_t id) { return readL(id, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]); }, 0},
      {"DioWrite", [&](int32_t id) { return write(id, 1, 2); }, 0},
      {"DioWriteL", [&](int32_t id) { return writeL(id, 1, 2, 3, 4); }, 0},
      {"DioLevelMode", [&](int32_t id) { return levelMode(id, 1, 2); }, 0},
      {"DioSetLevel", [&](int32_t id) { return setLevel(id, 1, 2, 3, 4); }, 0},
      {"DioReadLevel", [&](int32_t id) { return readLevel(id, &b[0], &b[1], &b[2], &b[3]); }, 0},
      {"DioClrLevel", [&](int32_t id) { return clrLevel(id, 1, 2); }, 0},
      {"DioSetDirA", [&](int32_t id) { return setDirA(id, 1); }, 0},
      {"DioReadA", [&](int32_t id) { return readA(id, &b[0]); }, 0},
      {"DioReadAL", [&](int32_t id) { return readAL(id, &b[0], &b[1], &b[2]); }, 0},
      {"DioWriteA", [&](int32_t id) { return writeA(id, 1); }, 0},
      {"DioWriteAL", [&](int32_t id) { return writeAL(id, 1, 2); }, 0},
      {"DioSetLevelA", [&](int32_t id) { return setLevelA(id, 1, 2); }, 0},
      {"DioReadLevelA", [&](int32_t id) { return readLevelA(id, &b[0], &b[1]); }, 0},
      {"DioClrLevelA", [&](int32_t id) { return clrLevelA(id, 1); }, 0},
      {"DioSetDirB", [&](int32_t id) { return setDirB(id, 1); }, 0},
      {"DioReadB", [&](int32_t id) { return readB(id, &b[0]); }, 0},
      {"DioReadBL", [&](int32_t id) { return readBL(id, &b[0], &b[1], &b[2]); }, 0},
      {"DioWriteB", [&](int32_t id) { return writeB(id, 1); }, 0},
      {"DioWriteBL", [&](int32_t id) { return writeBL(id, 1, 2); }, 0},
      {"DioSetLevelB", [&](int32_t id) { return setLevelB(id, 1, 2); }, 0},
      {"DioReadLevelB", [&](int32_t id) { return readLevelB(id, &b[0], &b[1]); }, 0},
      {"DioClrLevelB", [&](int32_t id) { return clrLevelB(id, 1); }, 0},
      {"DioSetDirE", [&](int32_t id) { return setDirE(id, 0xFFF); }, 0},
      {"DioReadE", [&](int32_t id) { return readE(id, &w[0]); }, 0},
      {"DioReadEL", [&](int32_t id) { return readEL(id, &w[0], &w[1], &w[2]); }, 0},
      {"DioWriteE", [&](int32_t id) { return writeE(id, 0xABC); }, 0},
      {"DioWriteEL", [&](int32_t id) { return writeEL(id, 0x123, 0x456); }, 0},
      {"DioSetLevelE", [&](int32_t id) { return setLevelE(id, 1, 0xFC0); }, 0},
      {"DioReadLevelE", [&](int32_t id) { return readLevelE(id, &w[0], &w[1]); }, 0},
      {"DioClrLevelE", [&](int32_t id) { return clrLevelE(id, 0x40); }, 0},
      {"DioPGOutParam", [&](int32_t id) { return pgOutParam(id, 0, 0x12, 0, 1000); }, 0},
      {"DioPGSetData", [&](int32_t id) { return pgSetData(id, 20, pattern); }, 0},
      {"DioPGSetData of length 0", [&](int32_t id) { return pgSetData(id, 0, nullptr); }, 1},
      {"DioPGOut", [&](int32_t id) { return pgOut(id, 0x1234, 0xABCD, 0x0102); }, 0},
      {"DioPGStop", [&](int32_t id) { return pgStop(id); }, 0},
      {"DioPGStatus", [&](int32_t id) { return pgStatus(id, &state); }, 0},
      {"DioPGClrStatus", [&](int32_t id) { return pgClrStatus(id); }, 0},
      {"DioSetStatus", [&](int32_t id) { return setStatus(id, 0x1A5); }, 0},
      {"DioPGInParam", [&](int32_t id) { return pgInParam(id, 1, 2, 3, 4); }, 0},
      {"DioPGSetStart", [&](int32_t id) { return pgSetStart(id, 1, 2, 3, 4); }, 0},
      {"DioGenCmd1", [&](int32_t id) { return genCmd1(id, 1, 2, 3, 4); }, 0},
      {"DioPGMemory", [&](int32_t id) { return pgMemory(id, 1, 2); }, 0},
      {"DioPGGetData", [&](int32_t id) { return pgGetData(id, 1, 2); }, 0},
      {"DioPGIn", [&](int32_t id) { return pgIn(id, 1, 2); }, 0},
      {"DioPGRamToRom", [&](int32_t id) { return pgRamToRom(id, 1, 2); }, 0},
      {"DioPGRomToRam", [&](int32_t id) { return pgRomToRam(id, 1, 2); }, 0},
      {"DioOption", [&](int32_t id) { return option(id, 2, request, 3, reply); }, 0},
      {"DioOption without bytes", [&](int32_t id) { return option(id, 0, nullptr, 0, nullptr); }, 0},
      {"DioGetSRAM", [&](int32_t id) { return getSram(id, 0x1234, sram); }, 0},
      {"DioGetRegis", [&](int32_t id) { return getRegis(id, registers); }, 0},
      {"DioGetIO", [&](int32_t id) { return getIo(id, 0x3F, &ioValue); }, 0},
      {"DioRunBTLD", [&](int32_t id) { return runBtld(id, "abc\0def"); }, 0},
  };

  for (int32_t id = 0; id <= 127; ++id) {
    for (const EntryCase &entry : entries) {
      ASSERT_EQ(entry.call(id), entry.result) << entry.name << " for ID " << id;
      ASSERT_THAT(bus().log(), IsEmpty()) << entry.name << " for ID " << id << "\n" << bus().Transcript();
    }
    ASSERT_EQ(idByte, -1);
    ASSERT_EQ(idByte2, 42);
    ASSERT_EQ(state, 0xBEEF);
    ASSERT_EQ(ioValue, 0x5A);
  }
  EXPECT_EQ(ENTRY(DioCloseAll)(), 1);
  EXPECT_EQ(ENTRY(DioOpen)(128), -1);
  EXPECT_THAT(bus().log(), IsEmpty());
}

}  // namespace
}  // namespace fake

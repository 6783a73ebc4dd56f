#include "cases.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "driver/d2xx.h"
#include "halvex.h"
#include "support/fake_driver.h"

namespace bench {
namespace {

// ---- Library runs --------------------------------------------------------

uint8_t b1, b2, b3, b4, b5, b6;
uint16_t w1, w2, w3;
int32_t i1, i2;
uint8_t optionRequest[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
uint8_t optionReply[15];
uint8_t sram[16];
uint8_t registers[32];
uint8_t pattern16[16];
uint8_t pattern65535[65535];

constexpr int B = kBoard;

// ---- Baseline runs: the driver calls alone -------------------------------

FT_HANDLE board = nullptr;  // the baseline's handle to the board
int attached = 1;
bool othersAreBoards = true;
uint8_t request[24];
uint8_t reply[32];

// One request of W bytes and, when R is not 0, one read of an R-byte reply.
template <uint32_t W, uint32_t R>
void Exchange() {
  uint32_t count = 0;
  FT_Write(board, request, W, &count);
  if constexpr (R > 0) FT_Read(board, reply, R, &count);
}

void Nothing() {}

void ModemStatus() {
  uint32_t status = 0;
  FT_GetModemStatus(board, &status);
}

// The upload of `length` bytes: one request of up to 24 bytes and one
// acknowledgement per 16 data bytes.
template <uint32_t Length>
void Upload() {
  uint32_t count = 0;
  for (uint32_t offset = 0; offset < Length; offset += 16) {
    const uint32_t n = Length - offset < 16 ? Length - offset : 16;
    FT_Write(board, request, 8 + n, &count);
    FT_Read(board, reply, 1, &count);
  }
}

// The search of the open: every device is opened and asked for its
// description; boards are configured and asked for their identity; all but
// the last are closed again.
void Open() {
  uint32_t count = 0;
  FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  for (uint32_t index = 0; index < count; ++index) {
    FT_HANDLE handle = nullptr;
    FT_Open(static_cast<int>(index), &handle);
    FT_SetTimeouts(handle, 1000, 1000);
    uint32_t type = 0, usbId = 0, n = 0;
    char serial[16], description[64];
    FT_GetDeviceInfo(handle, &type, &usbId, serial, description, nullptr);
    const bool last = index == count - 1;
    if (last || othersAreBoards) {
      FT_SetLatencyTimer(handle, 2);
      FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
      FT_SetBaudRate(handle, 38400);
      FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
      FT_SetDtr(handle);
      request[0] = '@';
      FT_Write(handle, request, 1, &n);
      FT_Read(handle, reply, 2, &n);
    }
    if (last) {
      board = handle;
    } else {
      FT_Close(handle);
    }
  }
}

void OpenClose() {
  Open();
  FT_Close(board);
}

#define RUN(call) [] { (void)(call); }

const Case kCases[] = {
    // Device access
    {"DioGetID", RUN(DioGetID(B, &i1, &i2)), Exchange<1, 2>},
    {"DioGetVersion", RUN(DioGetVersion(B)), Exchange<1, 4>},
    {"DioReset", RUN(DioReset(B)), Exchange<1, 1>},
    {"DioOpen+DioClose/1", RUN((DioOpen(B), DioClose(B))), OpenClose, 1, true, true},
    {"DioOpen+DioClose/8", RUN((DioOpen(B), DioClose(B))), OpenClose, 8, true, true},
    {"DioOpen+DioClose/32", RUN((DioOpen(B), DioClose(B))), OpenClose, 32, true, true},
    {"DioOpen+DioClose/32-foreign", RUN((DioOpen(B), DioClose(B))), OpenClose, 32, false, true},
    {"DioOpen+DioCloseAll/1", RUN((DioOpen(B), DioCloseAll())), OpenClose, 1, true, true},
    // Byte-wide ports: main pair
    {"DioSetDir", RUN(DioSetDir(B, 0xFF, 0x00)), Exchange<3, 1>},
    {"DioRead", RUN(DioRead(B, &b1, &b2)), Exchange<1, 2>},
    {"DioReadL", RUN(DioReadL(B, &b1, &b2, &b3, &b4, &b5, &b6)), Exchange<1, 6>},
    {"DioWrite", RUN(DioWrite(B, 0x55, 0xAA)), Exchange<3, 1>},
    {"DioWriteL", RUN(DioWriteL(B, 1, 2, 3, 4)), Exchange<5, 1>},
    {"DioLevelMode", RUN(DioLevelMode(B, 1, 2)), Exchange<3, 1>},
    {"DioSetLevel", RUN(DioSetLevel(B, 1, 2, 3, 4)), Exchange<5, 1>},
    {"DioReadLevel", RUN(DioReadLevel(B, &b1, &b2, &b3, &b4)), Exchange<1, 4>},
    {"DioClrLevel", RUN(DioClrLevel(B, 1, 2)), Exchange<3, 1>},
    // Port A
    {"DioSetDirA", RUN(DioSetDirA(B, 0x0F)), Exchange<2, 1>},
    {"DioReadA", RUN(DioReadA(B, &b1)), Exchange<1, 1>},
    {"DioReadAL", RUN(DioReadAL(B, &b1, &b2, &b3)), Exchange<1, 3>},
    {"DioWriteA", RUN(DioWriteA(B, 0x5A)), Exchange<2, 1>},
    {"DioWriteAL", RUN(DioWriteAL(B, 1, 2)), Exchange<3, 1>},
    {"DioSetLevelA", RUN(DioSetLevelA(B, 1, 2)), Exchange<3, 1>},
    {"DioReadLevelA", RUN(DioReadLevelA(B, &b1, &b2)), Exchange<1, 2>},
    {"DioClrLevelA", RUN(DioClrLevelA(B, 1)), Exchange<2, 1>},
    // Port B
    {"DioSetDirB", RUN(DioSetDirB(B, 0x0F)), Exchange<2, 1>},
    {"DioReadB", RUN(DioReadB(B, &b1)), Exchange<1, 1>},
    {"DioReadBL", RUN(DioReadBL(B, &b1, &b2, &b3)), Exchange<1, 3>},
    {"DioWriteB", RUN(DioWriteB(B, 0x5A)), Exchange<2, 1>},
    {"DioWriteBL", RUN(DioWriteBL(B, 1, 2)), Exchange<3, 1>},
    {"DioSetLevelB", RUN(DioSetLevelB(B, 1, 2)), Exchange<3, 1>},
    {"DioReadLevelB", RUN(DioReadLevelB(B, &b1, &b2)), Exchange<1, 2>},
    {"DioClrLevelB", RUN(DioClrLevelB(B, 1)), Exchange<2, 1>},
    // 12-bit ports
    {"DioSetDirE", RUN(DioSetDirE(B, 0xABC)), Exchange<3, 1>},
    {"DioReadE", RUN(DioReadE(B, &w1)), Exchange<1, 2>},
    {"DioReadEL", RUN(DioReadEL(B, &w1, &w2, &w3)), Exchange<1, 6>},
    {"DioWriteE", RUN(DioWriteE(B, 0xABC)), Exchange<3, 1>},
    {"DioWriteEL", RUN(DioWriteEL(B, 0x123, 0x456)), Exchange<5, 1>},
    {"DioSetLevelE", RUN(DioSetLevelE(B, 0x123, 0x456)), Exchange<5, 1>},
    {"DioReadLevelE", RUN(DioReadLevelE(B, &w1, &w2)), Exchange<1, 4>},
    {"DioClrLevelE", RUN(DioClrLevelE(B, 0xFFF)), Exchange<3, 1>},
    // Pattern generator
    {"DioPGOutParam", RUN(DioPGOutParam(B, 0, 0, 1, 1234)), Exchange<11, 1>},
    {"DioPGSetData/16", RUN(DioPGSetData(B, 16, pattern16)), Upload<16>},
    {"DioPGSetData/65535", RUN(DioPGSetData(B, 65535, pattern65535)), Upload<65535>},
    {"DioPGOut", RUN(DioPGOut(B, 0x1234, 0xABCD, 0x0102)), Exchange<8, 1>},
    {"DioPGStop", RUN(DioPGStop(B)), Exchange<1, 0>},
    {"DioPGStatus", RUN(DioPGStatus(B, &w1)), ModemStatus},
    {"DioPGClrStatus", RUN(DioPGClrStatus(B)), Exchange<1, 1>},
    {"DioSetStatus", RUN(DioSetStatus(B, 0x1A5)), Exchange<2, 0>},
    {"DioPGInParam", RUN(DioPGInParam(B, 1, 2, 3, 4)), Nothing},
    {"DioPGSetStart", RUN(DioPGSetStart(B, 1, 2, 3, 4)), Nothing},
    {"DioGenCmd1", RUN(DioGenCmd1(B, 1, 2, 3, 4)), Nothing},
    {"DioPGMemory", RUN(DioPGMemory(B, 1, 2)), Nothing},
    {"DioPGGetData", RUN(DioPGGetData(B, 1, 2)), Nothing},
    {"DioPGIn", RUN(DioPGIn(B, 1, 2)), Nothing},
    {"DioPGRamToRom", RUN(DioPGRamToRom(B, 1, 2)), Nothing},
    {"DioPGRomToRam", RUN(DioPGRomToRam(B, 1, 2)), Nothing},
    // Option channel
    {"DioOption/15+15", RUN(DioOption(B, 15, optionRequest, 15, optionReply)), Exchange<16, 16>},
    {"DioGetSRAM", RUN(DioGetSRAM(B, 0x1234, sram)), Exchange<5, 16>},
    {"DioGetRegis", RUN(DioGetRegis(B, registers)), Exchange<3, 32>},
    {"DioGetIO", RUN(DioGetIO(B, 0x3F, &b1)), Exchange<3, 1>},
    {"DioRunBTLD", RUN(DioRunBTLD(B, "BOOT\0xy")), Exchange<9, 1>},
};

#undef RUN

// The driver calls of one run, or nothing if the board did not open.
std::optional<std::vector<fake::Brief>> Trace(const Case &c, void (*run)()) {
  if (!Prepare(c)) return std::nullopt;
  fake::StartTrace();
  run();
  const fake::Brief *calls = nullptr;
  const std::size_t n = fake::StopTrace(&calls);
  Release();
  if (n > fake::kTraceCapacity) return std::nullopt;
  return std::vector<fake::Brief>(calls, calls + n);
}

std::string Describe(const std::vector<fake::Brief> &calls, std::size_t i) {
  if (i >= calls.size()) return "nothing";
  const fake::Brief &call = calls[i];
  return std::string(fake::Name(call.op)) + " on device " + std::to_string(call.device) + " of length " +
         std::to_string(call.length);
}

}  // namespace

std::span<const Case> Cases() { return kCases; }

bool Prepare(const Case &c) {
  DioCloseAll();
  fake::Quiet(c.devices, kBoard, c.othersAreBoards);
  attached = c.devices;
  othersAreBoards = c.othersAreBoards;
  if (c.opensBoard) return true;
  if (DioOpen(kBoard) != kBoard) return false;
  return FT_Open(attached - 1, &board) == FT_OK;
}

void Release() { DioCloseAll(); }

std::string CompareDriverCalls(const Case &c) {
  const std::optional<std::vector<fake::Brief>> libraryCalls = Trace(c, c.library);
  const std::optional<std::vector<fake::Brief>> baselineCalls = Trace(c, c.baseline);
  if (!libraryCalls || !baselineCalls) return "the board did not open, or a run made too many driver calls to trace";
  const std::vector<fake::Brief> &library = *libraryCalls;
  const std::vector<fake::Brief> &baseline = *baselineCalls;
  for (std::size_t i = 0; i < library.size() || i < baseline.size(); ++i) {
    if (i < library.size() && i < baseline.size() && library[i] == baseline[i]) continue;
    return "driver call " + std::to_string(i) + ": the library made " + Describe(library, i) + ", the baseline " +
           Describe(baseline, i);
  }
  return "";
}

std::size_t DriverCalls(const Case &c) {
  const std::optional<std::vector<fake::Brief>> calls = Trace(c, c.library);
  return calls ? calls->size() : 0;
}

}  // namespace bench

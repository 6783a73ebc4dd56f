#include "cases.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>
#include <vector>

#include "driver/d2xx.h"
#include "halvex.h"
#include "support/entry_points.h"
#include "support/fake_driver.h"

namespace bench {
namespace {

// ---- Library runs --------------------------------------------------------

uint8_t b1, b2, b3, b4, b5;
uint16_t w1, w2, w3;
int32_t i1, i2;
uint8_t optionRequest[15] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
uint8_t optionReply[15];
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

// The arguments of a run, the same every run: values of each width in turn,
// outputs in the buffers above.
struct Arguments {
  static constexpr uint8_t kBytes[] = {0xFF, 0x00, 3, 4};
  static constexpr uint16_t kWords[] = {0, 0, 1, 1234};
  int nextByte = 0, nextWord = 0, nextOutput = 0, nextWordOutput = 0, nextInt = 0;
  template <typename T>
  T Get() {
    if constexpr (std::is_same_v<T, uint8_t>) return kBytes[nextByte++];
    if constexpr (std::is_same_v<T, uint16_t>) return kWords[nextWord++];
    if constexpr (std::is_same_v<T, int32_t>) return 0x1234 + nextInt++;
    if constexpr (std::is_same_v<T, uint8_t *>) return outputs[nextOutput++];
    if constexpr (std::is_same_v<T, uint16_t *>) return wordOutputs[nextWordOutput++];
    if constexpr (std::is_same_v<T, int32_t *>) return nextInt++ == 0 ? &i1 : &i2;
    if constexpr (std::is_same_v<T, const char *>) return "BOOT\0xy";
    if constexpr (std::is_same_v<T, const uint8_t *>) return optionRequest;
  }
  uint8_t *const outputs[6] = {registers, &b1, &b2, &b3, &b4, &b5};
  uint16_t *const wordOutputs[3] = {&w1, &w2, &w3};
};

// The baseline of a row of the table: its request and reply, the modem
// status, or nothing.
template <entry::Shape S, uint32_t W, uint32_t R>
constexpr void (*Baseline())() {
  if constexpr (S == entry::Shape::Status) return ModemStatus;
  if constexpr (S == entry::Shape::Placeholder) return Nothing;
  return Exchange<W, R>;
}

// Whether a row of the table is a case of its own; the others are below.
constexpr bool IsPlainCase(entry::Shape shape) {
  using entry::Shape;
  return shape != Shape::Open && shape != Shape::Close && shape != Shape::CloseAll && shape != Shape::Upload &&
         shape != Shape::Option;
}

#define RUN(call) [] { (void)(call); }

constexpr Case kSpecialCases[] = {
    {"DioOpen+DioClose/1", RUN((DioOpen(B), DioClose(B))), OpenClose, 1, true, true},
    {"DioOpen+DioClose/8", RUN((DioOpen(B), DioClose(B))), OpenClose, 8, true, true},
    {"DioOpen+DioClose/32", RUN((DioOpen(B), DioClose(B))), OpenClose, 32, true, true},
    {"DioOpen+DioClose/32-foreign", RUN((DioOpen(B), DioClose(B))), OpenClose, 32, false, true},
    {"DioOpen+DioCloseAll/1", RUN((DioOpen(B), DioCloseAll())), OpenClose, 1, true, true},
    {"DioPGSetData/16", RUN(DioPGSetData(B, 16, pattern16)), Upload<16>},
    {"DioPGSetData/65535", RUN(DioPGSetData(B, 65535, pattern65535)), Upload<65535>},
    {"DioOption/15+15", RUN(DioOption(B, 15, optionRequest, 15, optionReply)), Exchange<16, 16>},
};

#undef RUN

// Every other entry point of the table, one call with the arguments above.
#define HALVEX_PLAIN_CASE(name, shape, letter, sub, request, reply, ...) \
  if constexpr (IsPlainCase(entry::Shape::shape)) {                      \
    cases.push_back({#name,                                              \
                     [] {                                                \
                       Arguments arguments;                              \
                       (void)entry::Invoke(&::name, B, arguments);       \
                     },                                                  \
                     Baseline<entry::Shape::shape, request, reply>()});  \
  }

std::vector<Case> AllCases() {
  std::vector<Case> cases(std::begin(kSpecialCases), std::end(kSpecialCases));
  HALVEX_ENTRY_POINTS(HALVEX_PLAIN_CASE)
  return cases;
}

#undef HALVEX_PLAIN_CASE

const std::vector<Case> kCases = AllCases();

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

// Starting, stopping and polling the pattern generator.
#include "device/device.h"
#include "halvex.h"
#include "trace/trace.h"

using namespace halvex;

namespace {

// Builds short requests in the shared CommandBuffer and hands them to Exchange with the number of
// bytes to send and to expect back. Polling takes another path: it asks the driver for the
// modem-status lines and sends the board no request.
constexpr uint8_t kStartRun = 'b';     // reply: 0x80 when the run started
constexpr uint8_t kStopRun = 'g';      // no reply
constexpr uint8_t kClearStatus = 'h';  // reply: acknowledgement
constexpr uint8_t kSetStatus = '{';    // no reply
constexpr uint8_t kRunStarted = 0x80;

// The generator's state from the modem-status lines; the first line set wins.
constexpr uint16_t GeneratorState(uint32_t modemStatus) {
  // The order of the tests is the priority: 0xE0 has all three lines set and gives 32, 0x60 has RI
  // and DSR and gives 128.
  if (modemStatus & FT_MODEM_DCD) return 32;
  if (modemStatus & FT_MODEM_RI) return 128;
  if (modemStatus & FT_MODEM_DSR) return 64;
  return 0;
}
static_assert(GeneratorState(0xE0) == 32 && GeneratorState(0x60) == 128 && GeneratorState(0x20) == 64);
static_assert(GeneratorState(0x10) == 0 && GeneratorState(0xFF20) == 64 && GeneratorState(0xFF0F) == 0);

}  // namespace

extern "C" {

HALVEX_API int32_t HALVEX_CALL DioPGOut(int32_t id, uint16_t word1, uint16_t word2, uint16_t word3) {
  HALVEX_TRACE_ENTRY(DioPGOut, id, word1, word2, word3);
  CommandBuffer[0] = kStartRun;
  CommandBuffer[1] = 0x01;
  PutLow16(CommandBuffer + 2, word1);
  PutLow16(CommandBuffer + 4, word2);
  PutLow16(CommandBuffer + 6, word3);
  // The reply byte is looked at after a successful exchange, so a stale one cannot count; any
  // value but 0x80 gives 0.
  return Exchange(id, 8, 1) && ReplyBuffer[0] == kRunStarted ? 1 : 0;
}

HALVEX_API int32_t HALVEX_CALL DioPGStop(int32_t id) {
  HALVEX_TRACE_ENTRY(DioPGStop, id);
  CommandBuffer[0] = kStopRun;
  // No reply is expected, so a 1 does not confirm that the board has stopped.
  return Exchange(id, 1, 0) ? 1 : 0;
}

HALVEX_API int32_t HALVEX_CALL DioPGStatus(int32_t id, uint16_t *status) {
  HALVEX_TRACE_ENTRY(DioPGStatus, id, status);
  const DeviceSlot *slot = LookupSlot(id);
  if (slot == nullptr) return 0;
  uint32_t modemStatus = 0;
  // Each failure returns before the store, leaving the caller's status as it was.
  if (FT_GetModemStatus(slot->handle, &modemStatus) != FT_OK) return 0;
  *status = GeneratorState(modemStatus & 0xFF);
  return 1;
}

HALVEX_API int32_t HALVEX_CALL DioPGClrStatus(int32_t id) {
  HALVEX_TRACE_ENTRY(DioPGClrStatus, id);
  CommandBuffer[0] = kClearStatus;
  return Exchange(id, 1, 1) ? 1 : 0;
}

HALVEX_API int32_t HALVEX_CALL DioSetStatus(int32_t id, int32_t value) {
  HALVEX_TRACE_ENTRY(DioSetStatus, id, value);
  CommandBuffer[0] = kSetStatus;
  // Just the low byte travels: 0x1FF is sent as 0xFF.
  CommandBuffer[1] = static_cast<uint8_t>(value);
  return Exchange(id, 2, 0) ? 1 : 0;
}

}  // extern "C"

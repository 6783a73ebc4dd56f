// The option channel: letter D with the caller's bytes, and the maintenance
// requests built on it.
#include <cstring>

#include "device/device.h"
#include "halvex.h"
#include "trace/trace.h"

using namespace halvex;

namespace {

constexpr uint8_t kOption = 'D';
constexpr uint32_t kMaxOptionBytes = kBufferSize - 1;

// A maintenance request: the option letter, a sub-command and a fixed number
// of argument bytes, answered by a fixed number of bytes.
struct Maintenance {
  uint8_t subCommand;
  uint8_t argumentBytes;
  uint8_t replyBytes;
};
constexpr Maintenance kReadSram = {'x', 3, 16};
constexpr Maintenance kReadRegisters = {'y', 1, 32};
constexpr Maintenance kReadIo = {'z', 1, 1};
constexpr Maintenance kStartBootLoader = {'}', 7, 1};

bool Maintain(int32_t id, Maintenance op, const void *arguments, uint8_t *reply) {
  CommandBuffer[0] = kOption;
  CommandBuffer[1] = op.subCommand;
  std::memcpy(CommandBuffer + 2, arguments, op.argumentBytes);
  return Exchange(id, 2u + op.argumentBytes, op.replyBytes, reply);
}

}  // namespace

extern "C" {

HALVEX_API int32_t HALVEX_CALL DioOption(int32_t id, int32_t requestLength, const uint8_t *requestBytes,
                                         int32_t replyLength, uint8_t *replyBytes) {
  HALVEX_TRACE_ENTRY(DioOption, id, requestLength, requestBytes, replyLength, replyBytes);
  const uint32_t n = static_cast<uint32_t>(requestLength);
  const uint32_t m = static_cast<uint32_t>(replyLength);
  if (n > kMaxOptionBytes) return -1;
  if (m > kMaxOptionBytes) return -2;
  CommandBuffer[0] = kOption;
  if (n > 0) std::memcpy(CommandBuffer + 1, requestBytes, n);
  // The board's last reply byte is read but not handed on.
  if (!Exchange(id, n + 1, m + 1)) return 0;
  if (m > 0) std::memcpy(replyBytes, ReplyBuffer, m);
  return 1;
}

HALVEX_API int32_t HALVEX_CALL DioGetSRAM(int32_t id, int32_t address, uint8_t *sramBuffer) {
  HALVEX_TRACE_ENTRY(DioGetSRAM, id, address, sramBuffer);
  uint8_t arguments[3] = {0, 0, 0x00};
  PutLow16(arguments, static_cast<uint32_t>(address));
  return Maintain(id, kReadSram, arguments, sramBuffer) ? 1 : 0;
}

HALVEX_API int32_t HALVEX_CALL DioGetRegis(int32_t id, uint8_t *registerBuffer) {
  HALVEX_TRACE_ENTRY(DioGetRegis, id, registerBuffer);
  const uint8_t arguments[1] = {0x00};
  return Maintain(id, kReadRegisters, arguments, registerBuffer) ? 1 : 0;
}

HALVEX_API int32_t HALVEX_CALL DioGetIO(int32_t id, uint8_t ioAddress, uint8_t *ioValue) {
  HALVEX_TRACE_ENTRY(DioGetIO, id, ioAddress, ioValue);
  if (!Maintain(id, kReadIo, &ioAddress, ReplyBuffer)) return 0;
  *ioValue = ReplyBuffer[0];
  return 1;
}

HALVEX_API int32_t HALVEX_CALL DioRunBTLD(int32_t id, const char *bootText) {
  HALVEX_TRACE_ENTRY(DioRunBTLD, id, bootText);
  return Maintain(id, kStartBootLoader, bootText, ReplyBuffer) ? 1 : 0;
}

}  // extern "C"

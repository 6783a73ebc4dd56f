// Pattern clock parameters: one 11-byte request, one acknowledgement.
#include "device/device.h"
#include "halvex.h"
#include "pattern/clock.h"
#include "trace/trace.h"

using namespace halvex;

// Sends a board its clock settings: EncodeClock turns mode, type and period into a step code and a
// loop count, and those two travel in place of the period.
extern "C" HALVEX_API int32_t HALVEX_CALL DioPGOutParam(int32_t id, uint16_t mode, uint16_t param, uint16_t type,
                                                        uint16_t period) {
  HALVEX_TRACE_ENTRY(DioPGOutParam, id, mode, param, type, period);
  if (!IsDeviceId(id)) return 0;
  const pattern::PatternClock clock = pattern::EncodeClock(mode, type, period);
  uint8_t *const request = CommandBuffer;
  request[0] = '_';
  request[1] = 0x00;
  request[2] = 0x01;
  request[3] = 0x00;
  request[4] = 0x00;
  // Mode, param and type are cut to their low byte, so 0x0102 travels as 0x02, while EncodeClock
  // got all 16 bits.
  request[5] = static_cast<uint8_t>(mode);
  request[6] = static_cast<uint8_t>(param);
  request[7] = static_cast<uint8_t>(type);
  request[8] = clock.stepCode;
  PutLow16(request + 9, clock.loopCount);
  return Exchange(id, 11, 1) ? 1 : 0;
}

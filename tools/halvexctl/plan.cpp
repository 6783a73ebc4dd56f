/*
 * Works out, without a board, what a requested pattern clock turns into and how long an upload
 * occupies the link. The clock is encoded and decoded again, and the difference from the request
 * becomes the note.
 */
#include "plan.h"

#include <algorithm>

#include "device/link.h"
#include "pattern/clock.h"

namespace halvexctl {

ClockPlan PlanClock(std::uint16_t mode, std::uint16_t type, std::uint16_t period) {
  using halvex::pattern::DecodeClock;
  using halvex::pattern::EncodeClock;
  const auto clock = EncodeClock(mode, type, period);
  ClockPlan plan{clock.stepCode, clock.loopCount, DecodeClock(mode, type, clock), ""};
  // Returns before the comparisons below, so that they cannot replace this note.
  if (type > 5) {
    plan.note = "no rule for type " + std::to_string(type) + ": the period is sent unchanged as the loop count";
    return plan;
  }
  if (plan.resultingPeriod > period) {
    plan.note =
        "raised to the shortest period of type " + std::to_string(type) + (mode != 0 ? ", nonzero mode" : ", mode 0");
  } else if (plan.resultingPeriod < period) {
    plan.note = "rounded down to a multiple of 5";
  }
  return plan;
}

double UploadSeconds(std::uint32_t length) {
  constexpr double kBitsPerSecond = halvex::kBaudRate;
  constexpr double kAckLatency = halvex::kLatencyMs / 1000.0;
  double seconds = 0;
  // The last chunk counts just its remaining bytes but still pays a full header and latency; a
  // length of 0 gives 0 seconds.
  for (std::uint32_t offset = 0; offset < length; offset += halvex::kUploadChunkBytes) {
    const std::uint32_t n = std::min(length - offset, halvex::kUploadChunkBytes);
    seconds += (halvex::kUploadHeaderBytes + n + 1.0) * halvex::kBitsPerByte / kBitsPerSecond + kAckLatency;
  }
  return seconds;
}

}  // namespace halvexctl

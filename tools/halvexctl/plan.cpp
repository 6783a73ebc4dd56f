#include "plan.h"

#include "pattern/clock.h"

namespace halvexctl {

ClockPlan PlanClock(std::uint16_t mode, std::uint16_t type, std::uint16_t period) {
  using halvex::pattern::EncodeClock;
  using halvex::pattern::kClockRules;
  const auto clock = EncodeClock(mode, type, period);
  ClockPlan plan{clock.stepCode, clock.loopCount, period, ""};
  if (type > 5) {
    plan.note = "no rule for type " + std::to_string(type) + ": the period is sent unchanged as the loop count";
    return plan;
  }
  if (type >= 3) return plan;  // sent unchanged
  const auto rule = kClockRules[mode != 0 ? 1 : 0][type];
  if (clock.stepCode <= 3) {
    plan.resultingPeriod = rule.base + 5u * clock.stepCode;
  } else {
    plan.resultingPeriod =
        rule.origin + static_cast<std::uint32_t>(rule.loop) * clock.loopCount + 5u * (clock.stepCode - 4u);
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
  constexpr double kBitsPerSecond = 38400.0;
  constexpr double kBitsPerByte = 10.0;  // start bit, 8 data bits, stop bit
  constexpr double kAckLatency = 0.002;
  double seconds = 0;
  for (std::uint32_t offset = 0; offset < length; offset += 16) {
    const std::uint32_t n = length - offset < 16 ? length - offset : 16;
    seconds += (8.0 + n + 1.0) * kBitsPerByte / kBitsPerSecond + kAckLatency;
  }
  return seconds;
}

}  // namespace halvexctl

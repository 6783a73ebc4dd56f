// What the library will send for a pattern clock, and how long a pattern
// upload takes on the wire; computed without a board.
#ifndef HALVEXCTL_PLAN_H
#define HALVEXCTL_PLAN_H

#include <cstdint>
#include <string>

namespace halvexctl {

struct ClockPlan {
  std::uint8_t stepCode;
  std::uint16_t loopCount;
  std::uint32_t resultingPeriod;  // the period that the step code and loop count stand for
  std::string note;               // how the requested period was changed, if it was
};

ClockPlan PlanClock(std::uint16_t mode, std::uint16_t type, std::uint16_t period);

// Seconds an upload of `length` bytes keeps the link busy: every chunk is
// its header and its data at the link's rate, then a one-byte
// acknowledgement held back by the bridge's latency timer (device/link.h).
double UploadSeconds(std::uint32_t length);

}  // namespace halvexctl

#endif  // HALVEXCTL_PLAN_H

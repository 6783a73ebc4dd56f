// The pattern generator's clock: a period encoded as a step code and a loop
// count, and read back. The library encodes by this rule, and the simulated
// board and halvexctl read back by it.
#ifndef HALVEX_PATTERN_CLOCK_H
#define HALVEX_PATTERN_CLOCK_H

#include <cstdint>

namespace halvex::pattern {

struct PatternClock {
  uint8_t stepCode;
  uint16_t loopCount;
  friend constexpr bool operator==(PatternClock, PatternClock) = default;
};

// Types 0 to 2: codes 0 to 3 reach base + 0, 5, 10, 15; above that, loop
// units of `loop` counted from `origin`, plus 0 to 5 further steps of 5.
struct ClockRule {
  uint16_t base;
  uint16_t loop;
  uint16_t origin;
};
inline constexpr ClockRule kClockRules[2][3] = {
    {{35, 20, 35}, {65, 20, 65}, {85, 30, 75}},   // mode zero, types 0, 1, 2
    {{50, 20, 50}, {80, 20, 80}, {100, 30, 90}},  // mode nonzero
};

constexpr PatternClock EncodeClock(uint16_t mode, uint16_t type, uint16_t period) {
  if (type <= 2) {
    const ClockRule rule = kClockRules[mode != 0 ? 1 : 0][type];
    const uint32_t h = period - period % 5u;
    for (uint8_t code = 0; code <= 3; ++code) {
      if (h <= rule.base + 5u * code) return {code, 0};
    }
    const uint32_t above = h - rule.origin;
    return {static_cast<uint8_t>(4 + above % rule.loop / 5), static_cast<uint16_t>(above / rule.loop)};
  }
  if (type == 3) return period == 1 ? PatternClock{0, 0} : PatternClock{1, period};
  // Types 4 and 5 send the period unchanged; so does any type the library
  // has no rule for, so that the firmware still receives the caller's period.
  return {0, period};
}

// The period, in microseconds, that a step code and loop count stand for:
// what the board times its steps by. Types 0 to 2 read the code back by the
// same rule; type 3 with code 0 is 1; every other type takes the loop count
// as it is.
constexpr uint32_t DecodeClock(uint16_t mode, uint16_t type, PatternClock clock) {
  if (type <= 2) {
    const ClockRule rule = kClockRules[mode != 0 ? 1 : 0][type];
    if (clock.stepCode <= 3) return rule.base + 5u * clock.stepCode;
    return rule.origin + uint32_t{rule.loop} * clock.loopCount + 5u * (clock.stepCode - 4u);
  }
  if (type == 3 && clock.stepCode == 0) return 1;
  return clock.loopCount;
}

// The worked examples: the encoding checked against figures worked by hand.
// Type 0, mode zero.
static_assert(EncodeClock(0, 0, 0) == PatternClock{0, 0} && EncodeClock(0, 0, 39) == PatternClock{0, 0});
static_assert(EncodeClock(0, 0, 40) == PatternClock{1, 0} && EncodeClock(0, 0, 44) == PatternClock{1, 0});
static_assert(EncodeClock(0, 0, 45) == PatternClock{2, 0} && EncodeClock(0, 0, 52) == PatternClock{3, 0});
static_assert(EncodeClock(0, 0, 55) == PatternClock{4, 1} && EncodeClock(0, 0, 60) == PatternClock{5, 1});
static_assert(EncodeClock(0, 0, 65) == PatternClock{6, 1} && EncodeClock(0, 0, 70) == PatternClock{7, 1});
static_assert(EncodeClock(0, 0, 74) == PatternClock{7, 1} && EncodeClock(0, 0, 75) == PatternClock{4, 2});
static_assert(EncodeClock(0, 0, 80) == PatternClock{5, 2} && EncodeClock(0, 0, 95) == PatternClock{4, 3});
static_assert(EncodeClock(0, 0, 1000) == PatternClock{5, 48});
// Type 2, mode nonzero.
static_assert(EncodeClock(1, 2, 104) == PatternClock{0, 0} && EncodeClock(1, 2, 105) == PatternClock{1, 0});
static_assert(EncodeClock(1, 2, 110) == PatternClock{2, 0} && EncodeClock(1, 2, 115) == PatternClock{3, 0});
static_assert(EncodeClock(1, 2, 119) == PatternClock{3, 0} && EncodeClock(1, 2, 120) == PatternClock{4, 1});
static_assert(EncodeClock(1, 2, 125) == PatternClock{5, 1} && EncodeClock(1, 2, 130) == PatternClock{6, 1});
static_assert(EncodeClock(1, 2, 135) == PatternClock{7, 1} && EncodeClock(1, 2, 140) == PatternClock{8, 1});
static_assert(EncodeClock(1, 2, 145) == PatternClock{9, 1} && EncodeClock(1, 2, 150) == PatternClock{4, 2});
static_assert(EncodeClock(1, 2, 180) == PatternClock{4, 3});
// The other worked requests.
static_assert(EncodeClock(1, 1, 96) == PatternClock{3, 0} && EncodeClock(0, 2, 104) == PatternClock{3, 0});
static_assert(EncodeClock(256, 0, 70) == PatternClock{4, 1}, "all 16 bits of mode count");
// Types 3 to 5 and above: no rounding.
static_assert(EncodeClock(0, 3, 1) == PatternClock{0, 0} && EncodeClock(0, 3, 0) == PatternClock{1, 0});
static_assert(EncodeClock(0, 3, 2) == PatternClock{1, 2} && EncodeClock(0, 3, 500) == PatternClock{1, 500});
static_assert(EncodeClock(0, 4, 4660) == PatternClock{0, 4660} && EncodeClock(0, 4, 7) == PatternClock{0, 7});
static_assert(EncodeClock(0, 5, 7) == PatternClock{0, 7} && EncodeClock(5, 256, 7) == PatternClock{0, 7});
// The largest loop counts, all at period 65535.
static_assert(EncodeClock(0, 0, 65535) == PatternClock{4, 3275} && EncodeClock(0, 1, 65535).loopCount == 3273);
static_assert(EncodeClock(0, 2, 65535).loopCount == 2182 && EncodeClock(1, 0, 65535).loopCount == 3274);
static_assert(EncodeClock(1, 1, 65535).loopCount == 3272 && EncodeClock(1, 2, 65535).loopCount == 2181);

// Read back: two of the worked examples.
static_assert(DecodeClock(0, 0, {5, 48}) == 1000 && DecodeClock(1, 2, {4, 3}) == 180);

// Round trips over every period from 0 to 239 (every step code of every type
// and the first loop counts) and from 65476 to 65535 (the largest loop
// counts): decoding gives back the period the rule makes of it (types 0 to 2:
// rounded down to a multiple of 5, no shorter than the type's base; the
// others unchanged), and encoding that period gives the same code again.
namespace detail {
constexpr bool RoundTrips(uint16_t mode, uint16_t type) {
  for (uint32_t p = 0; p <= 0xFFFF; p = p == 239 ? 65476 : p + 1) {
    const auto period = static_cast<uint16_t>(p);
    const PatternClock clock = EncodeClock(mode, type, period);
    uint32_t expected = period;
    if (type <= 2) {
      const uint32_t base = kClockRules[mode != 0 ? 1 : 0][type].base;
      expected = period - period % 5u < base ? base : period - period % 5u;
    }
    const uint32_t decoded = DecodeClock(mode, type, clock);
    if (decoded != expected || !(EncodeClock(mode, type, static_cast<uint16_t>(decoded)) == clock)) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RoundTrips(0, 0) && detail::RoundTrips(0, 1) && detail::RoundTrips(0, 2));
static_assert(detail::RoundTrips(1, 0) && detail::RoundTrips(1, 1) && detail::RoundTrips(1, 2));
static_assert(detail::RoundTrips(256, 2) && detail::RoundTrips(0, 3) && detail::RoundTrips(0, 4));
static_assert(detail::RoundTrips(0, 5) && detail::RoundTrips(7, 256));

}  // namespace halvex::pattern

#endif  // HALVEX_PATTERN_CLOCK_H

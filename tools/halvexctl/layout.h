// What the board's firmware puts in each byte of the long forms and of the
// level requests: the one home of these names for halvexctl's text, its
// JSON keys and its --help. The library passes the bytes unchanged and gives
// them no meaning; halvex.h, halvex.hpp and the Python package describe the
// same bytes in the same order.
#ifndef HALVEXCTL_LAYOUT_H
#define HALVEXCTL_LAYOUT_H

#include <cstddef>
#include <string>

namespace halvexctl {

struct Field {
  const char *key;   // the JSON key
  const char *name;  // for a person
};

struct Layout {
  std::size_t count;
  Field fields[6];
};

// DioReadL: the main pair's pins, then direction and latch of the low port,
// then of the high port.
inline constexpr Layout kReadLongMain{6,
                                      {{"pins_low", "pins low"},
                                       {"pins_high", "pins high"},
                                       {"direction_low", "direction low"},
                                       {"latch_low", "latch low"},
                                       {"direction_high", "direction high"},
                                       {"latch_high", "latch high"}}};
// DioReadAL, DioReadBL, and DioReadEL as three 12-bit values.
inline constexpr Layout kReadLongPort{3, {{"pins", "pins"}, {"direction", "direction"}, {"latch", "latch"}}};
// DioWriteL: latches first, then directions.
inline constexpr Layout kWriteLongMain{4,
                                       {{"latch_low", "latch low"},
                                        {"latch_high", "latch high"},
                                        {"direction_low", "direction low"},
                                        {"direction_high", "direction high"}}};
// DioWriteAL, DioWriteBL, DioWriteEL.
inline constexpr Layout kWriteLongPort{2, {{"latch", "latch"}, {"direction", "direction"}}};
// DioSetLevel: which pins are watched, then the level each waits for.
inline constexpr Layout kSetLevelMain{4,
                                      {{"watched_low", "watched low"},
                                       {"watched_high", "watched high"},
                                       {"target_low", "target low"},
                                       {"target_high", "target high"}}};
// DioSetLevelA, DioSetLevelB, DioSetLevelE.
inline constexpr Layout kSetLevelPort{2, {{"watched", "watched"}, {"target", "target"}}};
// DioReadLevel: the caught bits (a watched pin reached its level), then the
// pins at their level now.
inline constexpr Layout kReadLevelMain{4,
                                       {{"caught_low", "caught low"},
                                        {"caught_high", "caught high"},
                                        {"at_level_low", "at level low"},
                                        {"at_level_high", "at level high"}}};
// DioReadLevelA, DioReadLevelB, DioReadLevelE.
inline constexpr Layout kReadLevelPort{2, {{"caught", "caught"}, {"at_level", "at level"}}};
// DioClrLevel…: the caught bits to clear.
inline constexpr Layout kClearLevelMain{2, {{"clear_low", "clear low"}, {"clear_high", "clear high"}}};
inline constexpr Layout kClearLevelPort{1, {{"clear", "clear"}}};
// DioLevelMode: per pin of the main pair, 1 keeps a caught bit until it is
// cleared, 0 lets it follow the pin.
inline constexpr Layout kLevelMode{2, {{"latching_low", "latching low"}, {"latching_high", "latching high"}}};

// "pins low, pins high, …" for --help.
inline std::string Names(const Layout &layout) {
  std::string names;
  for (std::size_t i = 0; i < layout.count; ++i) names += (i ? ", " : "") + std::string(layout.fields[i].name);
  return names;
}

}  // namespace halvexctl

#endif  // HALVEXCTL_LAYOUT_H

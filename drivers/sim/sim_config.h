// The simulated bus as HALVEX_SIM describes it. ParseBus is a pure function
// of the text: it never touches the environment, prints nothing and throws
// nothing, whatever it is given.
#ifndef HALVEX_SIM_SIM_CONFIG_H
#define HALVEX_SIM_SIM_CONFIG_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_model.h"

namespace halvex::sim {

// Faults of one board, counted in requests (writes) from each open of its
// handle: request 1 is the identity request that DioOpen sends.
struct Faults {
  uint32_t dropFirst = 0, dropLast = 0;        // these requests get no reply (0: none)
  uint32_t partialFirst = 0, partialLast = 0;  // these writes take only half their bytes (0: none)
  uint32_t unplugAt = 0;                       // the board is unplugged before this request (0: never)
  uint32_t replugAt = 0;  // once its handle is closed, an unplugged board is back at this listing (0: never)
};

struct DeviceEntry {
  bool board = true;  // false: a device without the board's firmware, which answers nothing
  std::string description = "PORTBOX";
  BoardConfig config;                        // the serial for every device, the rest for boards
  std::array<uint8_t, kPortCount> inputs{};  // external input pins: main low, main high, A, B
  Faults faults;
};

struct BusLayout {
  std::vector<DeviceEntry> devices;
  bool timing = false;  // replies and time-outs take their real time
  std::string replay;   // a wire trace to play back instead of the devices (docs/trace.md)
  std::string vcd;      // where the boards' pins are written as a value change dump
};

struct ParseResult {
  bool ok = false;
  BusLayout bus;      // when ok
  std::string error;  // when not: what is wrong and where, in one line
};

inline constexpr std::size_t kMaxDevices = 16;

// The accepted form, for messages.
extern const char *const kAcceptedForm;

// Empty or blank text (or text with only link options) gives the default
// devices: another FTDI device, then boards 0 and 1.
ParseResult ParseBus(std::string_view text);
BusLayout DefaultBus();

}  // namespace halvex::sim

#endif  // HALVEX_SIM_SIM_CONFIG_H

// The waveform a pattern would produce: the pattern played once on a
// simulated board, its pins written as a value change dump.
#ifndef HALVEXCTL_PATTERN_WAVEFORM_H
#define HALVEXCTL_PATTERN_WAVEFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace halvexctl {

struct Waveform {
  std::uint32_t steps = 0;
  std::uint64_t periodUs = 0;  // the step time the board takes
  std::uint64_t lengthUs = 0;  // from the start of the run to its end
};

// Plays `pattern` once from address 0 with port B driven as outputs, at the
// clock MODE, TYPE, PERIOD (as the library encodes it), and writes the pins
// to `vcdPath` with the run's start at time 0. Throws CLI::ValidationError
// naming `--vcd` when the file cannot be written.
Waveform WritePatternWaveform(const std::vector<std::uint8_t> &pattern, std::uint16_t mode, std::uint16_t param,
                              std::uint16_t type, std::uint16_t period, const std::string &vcdPath);

}  // namespace halvexctl

#endif  // HALVEXCTL_PATTERN_WAVEFORM_H

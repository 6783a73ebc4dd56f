// The ports as halvexctl names them, and what a long read of each says.
#ifndef HALVEXCTL_PORTS_H
#define HALVEXCTL_PORTS_H

#include <string>
#include <vector>

#include "cli.h"
#include "layout.h"

namespace halvexctl {

enum class PortName { Main, A, B, Twelve };

struct PortArg {
  PortName port;
  const char *label;  // "main pair", "port A", …
};

inline const char *const kPortHelp =
    "main (the main pair, two bytes), a, b (one byte each), 12 (the main pair as 12 bits)";

PortArg ParsePort(const std::string &text);
// Hex digits a value of this port shows.
inline int Digits(PortName port) { return port == PortName::Twelve ? 3 : 2; }
// The largest VALUE this port takes.
inline unsigned long ValueMax(PortName port) { return port == PortName::Twelve ? 0xFFF : 0xFF; }

// Values with the names of their layout: "pins low 0x01, pins high 0x02, …"
// for a person, {"pins_low": 1, …} for JSON.
std::string Labelled(const Layout &layout, const std::vector<unsigned> &values, int digits);
Json LabelledJson(const Layout &layout, const std::vector<unsigned> &values);

// Eight bits, bit 7 first.
std::string Bits(unsigned value, int width = 8);

}  // namespace halvexctl

#endif  // HALVEXCTL_PORTS_H

/*
 * Carries a command from its registration to its printed result. While the line is parsed, the
 * callback set by Commands::Add only notes which action was chosen; the action runs later with a
 * Session, which opens boards on demand, and an Output, which gathers lines and JSON until Print
 * writes one of the two. Arguments that are numbers go through ParseNumber, whose
 * CLI::ValidationError names the argument at fault.
 */
#include "cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace halvexctl {

std::string Dump(const Json &json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json Rounded(double value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  // Text without a point or exponent is a whole number: 1000.0 prints as "1000" and becomes an
  // integer, while 1234567.0 prints as "1.23457e+06" and stays a double.
  if (std::strpbrk(text, ".e") == nullptr) return std::strtoll(text, nullptr, 10);
  return std::strtod(text, nullptr);
}

void Output::Print() const {
  if (json) {
    std::cout << Dump(result) << "\n";
  } else {
    for (const auto &line : lines) std::cout << line << "\n";
  }
}

halvex::Board &Session::Open(int id) {
  const auto found = boards_.find(id);
  if (found != boards_.end()) return found->second;
  // If the Board constructor throws, nothing is stored and a later Open tries again. References
  // handed out stay valid while other boards are added, until CloseAll.
  return boards_.emplace(id, halvex::Board(id)).first->second;
}

CLI::App *Commands::Add(const std::string &name, const std::string &description, Action action, CLI::App *parent) {
  CLI::App *command = (parent != nullptr ? parent : &app_)->add_subcommand(name, description);
  command->callback([this, action = std::move(action)] { chosen_ = action; });
  return command;
}

CLI::App *Commands::Group(const std::string &name, const std::string &description) {
  CLI::App *group = app_.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

void Commands::AddId(CLI::App *command, std::string &id) {
  command->add_option("ID", id, "Device ID of the board, 0 to 127")->required();
}

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

void HexDump(Output &out, const std::uint8_t *bytes, std::size_t count, unsigned base) {
  for (std::size_t row = 0; row < count; row += 16) {
    char head[16];
    std::snprintf(head, sizeof head, "%04X:", static_cast<unsigned>(base + row) & 0xFFFFu);
    std::string line = head;
    for (std::size_t i = row; i < row + 16 && i < count; ++i) {
      char b[4];
      std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(bytes[i]));
      line += b;
    }
    out.Line(line);
  }
}

std::string Shown(const std::string &text) {
  if (text.size() <= kShownMax) return text;
  return text.substr(0, kShownMax - 3) + "...";
}

unsigned long ParseNumber(const std::string &name, const std::string &text, unsigned long max) {
  std::string digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits = digits.substr(1);
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    base = 2;
    digits = digits.substr(2);
  }
  const std::string valid = base == 16 ? "0123456789abcdefABCDEF" : base == 2 ? "01" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(valid) != std::string::npos) {
    throw CLI::ValidationError(name, "'" + Shown(text) + "' is not a number");
  }
  const std::string range = "'" + Shown(text) + "' is out of range: 0 to " + std::to_string(max);
  // Checked after the digits, so "-5" is reported as out of range and "-x" as not a number.
  if (negative) throw CLI::ValidationError(name, range);
  unsigned long value = 0;
  for (const char c : digits) {
    const unsigned long d =
        static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);  // the characters were checked above
    // Tests before multiplying, so value cannot overflow. With max 127 and value 12, a digit 8
    // gives (127 - 8) / 10 = 11 and is refused, while 7 gives 12 and passes. Testing d > max first
    // keeps max - d from wrapping.
    if (d > max || value > (max - d) / static_cast<unsigned long>(base)) {
      throw CLI::ValidationError(name, range);
    }
    value = value * static_cast<unsigned long>(base) + d;
  }
  return value;
}

int ParseId(const std::string &text) { return static_cast<int>(ParseNumber("ID", text, 127)); }

std::vector<std::uint16_t> ParseValues(const std::string &name, const std::vector<std::string> &texts,
                                       unsigned long max) {
  std::vector<std::uint16_t> values;
  // The cast keeps 16 bits, so max must not be above 65535.
  for (const auto &t : texts) values.push_back(static_cast<std::uint16_t>(ParseNumber(name, t, max)));
  return values;
}

}  // namespace halvexctl

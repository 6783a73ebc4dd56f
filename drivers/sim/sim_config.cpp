// HALVEX_SIM: items separated by ';', see kAcceptedForm and docs/simulator.md.
#include "sim_config.h"

#include <cstdio>
#include <string>

namespace halvex::sim {

// Text for people only: the parser does not read it, so a new item or option has to be added here
// as well as in ParseBus or ParseDevice.
const char *const kAcceptedForm =
    "items separated by ';': board:ID[,serial=TEXT][,id2=N][,fw=A.B.C.D][,desc=TEXT][,inputs=A.B.C.D]"
    "[,drop=K[-L]][,partial=K[-L]][,unplug=K[,replug=N]] | device:DESCRIPTION[,serial=TEXT] | timing | none | vcd=PATH"
    " | replay:PATH (alone or with timing)";

namespace {

// The result is a view into the caller's text, and empty if there is nothing but spaces and tabs.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal, or hexadecimal after 0x; nothing else, no sign, no overflow.
bool ParseNumber(std::string_view s, uint64_t max, uint64_t &out) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch and is then refused at its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // The largest 64-bit number has 20 decimal digits. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 20) return false;
  uint64_t value = 0;
  for (const char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Tested before multiplying, so value can neither pass max nor wrap. With max 255 and value
    // 25, a next digit 5 passes since 250 / 10 is 25, while 6 fails since 249 / 10 is 24.
    if (value > (max - digit) / base) return false;
    value = value * base + digit;
  }
  out = value;
  return true;
}

// Four bytes "A.B.C.D", the first the most significant, or one 32-bit number.
bool ParseFourBytes(std::string_view s, uint32_t &out) {
  if (s.find('.') == std::string_view::npos) {
    uint64_t v = 0;
    if (!ParseNumber(s, 0xFFFFFFFFu, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t dot = s.find('.');
    // The first three parts must be followed by a dot and the fourth must not, which refuses both
    // "1.2.3" and "1.2.3.4.5".
    if ((dot == std::string_view::npos) != (i == 3)) return false;
    uint64_t byte = 0;
    if (!ParseNumber(s.substr(0, dot), 255, byte)) return false;
    value = value << 8 | static_cast<uint32_t>(byte);
    if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  }
  out = value;
  return true;
}

// K or K-L with 1 <= K <= L.
bool ParseRange(std::string_view s, uint32_t &first, uint32_t &last) {
  const std::size_t dash = s.find('-');
  uint64_t a = 0, b = 0;
  // Without a dash the whole text is K, and L becomes equal to it: "3" means 3 to 3. "3-" fails on
  // the empty second number and "5-3" on the order. The outputs are written only on success.
  if (!ParseNumber(s.substr(0, dash), 0xFFFFFFFFu, a) || a == 0) return false;
  b = a;
  if (dash != std::string_view::npos && (!ParseNumber(s.substr(dash + 1), 0xFFFFFFFFu, b) || b < a)) return false;
  first = static_cast<uint32_t>(a);
  last = static_cast<uint32_t>(b);
  return true;
}

// Printable ASCII without ',', ';' and '='; descriptions may hold spaces.
bool IsText(std::string_view s, std::size_t max, bool spaces) {
  if (s.empty() || s.size() > max) return false;
  for (const char c : s) {
    if (c < ' ' || c > '~' || c == ',' || c == ';' || c == '=' || (c == ' ' && !spaces)) return false;
  }
  return true;
}

// For error messages: bytes outside printable ASCII appear as \xNN, so odd input stays visible.
std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c >= ' ' && c <= '~') {
      out += c;
    } else {
      char hex[8];
      // The cast prevents sign extension where char is signed: byte 0xE9 prints as E9, not
      // FFFFFFE9.
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out + "\"";
}

std::string DefaultSerial(const char *prefix, unsigned n) {
  char serial[16];
  // The remainder keeps the number to three digits, so a five-letter prefix gives eight
  // characters, well within the buffer.
  std::snprintf(serial, sizeof serial, "%s%03u", prefix, n % 1000);
  return serial;
}

// One "board:..." or "device:..." item; returns an error or "".
std::string ParseDevice(std::string_view item, bool board, std::size_t position, DeviceEntry &dev) {
  // 6 and 7 are the lengths of "board:" and "device:", which the caller has already matched.
  std::string_view rest = item.substr(board ? 6 : 7);
  const std::size_t comma = rest.find(',');
  const std::string_view head = Trim(rest.substr(0, comma));
  rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);

  dev.board = board;
  if (board) {
    uint64_t id = 0;
    // The library opens IDs 0 to 127 only: a board above would never be found.
    if (!ParseNumber(head, 127, id)) return "device ID " + Quoted(head) + " is not a number from 0 to 127";
    dev.config.deviceId = static_cast<uint8_t>(id);
    // A default that a serial= option may replace below. Boards are numbered by ID, other devices
    // by their place in the list, so a device after one board gets FTSIM001.
    dev.config.serial = DefaultSerial("HXSIM", static_cast<unsigned>(id));
  } else {
    if (!IsText(head, 63, true)) {
      return "description " + Quoted(head) + " is not 1 to 63 printable characters without ',', ';' or '='";
    }
    dev.description = std::string(head);
    dev.config.serial = DefaultSerial("FTSIM", static_cast<unsigned>(position));
  }

  unsigned seen = 0;
  // Once there is a comma, the loop ends only through the break at the last field or an error.
  // This makes a trailing comma, as in "board:5,", an empty option instead of letting it pass.
  while (!rest.empty() || comma != std::string_view::npos) {
    const std::size_t next = rest.find(',');
    const std::string_view field = Trim(rest.substr(0, next));
    const std::size_t eq = field.find('=');
    const std::string_view key = Trim(field.substr(0, eq));
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : Trim(field.substr(eq + 1));
    if (field.empty()) return "empty option";
    if (eq == std::string_view::npos) return "option " + Quoted(field) + " has no '=' and a value";

    // The order matters: the index of a key is its case in the switch and its bit in seen. Index 0
    // must stay serial, the one option a plain device may have.
    static constexpr const char *kKeys[] = {"serial", "id2",     "fw",     "desc",  "inputs",
                                            "drop",   "partial", "unplug", "replug"};
    constexpr unsigned kKeyCount = sizeof kKeys / sizeof kKeys[0];
    unsigned bit = 0;
    while (bit < kKeyCount && key != kKeys[bit]) ++bit;
    if (bit == kKeyCount || (!board && bit != 0)) {
      return "unknown option " + Quoted(key) + (board ? "" : " (a device takes only serial=)");
    }
    // The shift binds tighter than the &, so this tests the single bit of this key.
    if (seen & 1u << bit) return "option " + Quoted(key) + " given twice";
    seen |= 1u << bit;

    uint64_t n = 0;
    uint32_t four = 0;
    bool good = true;
    switch (bit) {
      case 0:
        good = IsText(value, 15, false);
        if (good)
          dev.config.serial = std::string(value);
        else
          return "serial " + Quoted(value) + " is not 1 to 15 printable characters without spaces, ',', ';' or '='";
        break;
      case 1:
        good = ParseNumber(value, 255, n);
        // Stored before the check, as in some cases below. That does no harm because ParseBus
        // drops the whole entry when an error comes back.
        dev.config.idByte2 = static_cast<uint8_t>(n);
        if (!good) return "id2 " + Quoted(value) + " is not a number from 0 to 255";
        break;
      case 2:
        good = ParseFourBytes(value, four);
        dev.config.firmwareVersion = four;
        if (!good) return "fw " + Quoted(value) + " is not four bytes A.B.C.D (0 to 255 each) or a 32-bit number";
        break;
      case 3:
        good = IsText(value, 63, true);
        if (good)
          dev.description = std::string(value);
        else
          return "desc " + Quoted(value) + " is not 1 to 63 printable characters without ',', ';' or '='";
        break;
      case 4:
        good = ParseFourBytes(value, four);
        for (std::size_t i = 0; i < kPortCount; ++i) dev.inputs[i] = static_cast<uint8_t>(four >> (24 - 8 * i));
        if (!good) return "inputs " + Quoted(value) + " is not four bytes A.B.C.D (main low, main high, A, B)";
        break;
      case 5:
        if (!ParseRange(value, dev.faults.dropFirst, dev.faults.dropLast)) {
          return "drop " + Quoted(value) + " is not a request number K or a range K-L (1 <= K <= L)";
        }
        break;
      case 6:
        if (!ParseRange(value, dev.faults.partialFirst, dev.faults.partialLast)) {
          return "partial " + Quoted(value) + " is not a request number K or a range K-L (1 <= K <= L)";
        }
        break;
      case 7:
        // Zero is refused because requests count from 1.
        good = ParseNumber(value, 0xFFFFFFFFu, n) && n != 0;
        dev.faults.unplugAt = static_cast<uint32_t>(n);
        if (!good) return "unplug " + Quoted(value) + " is not a request number from 1";
        break;
      default:
        good = ParseNumber(value, 0xFFFFFFFFu, n) && n != 0;
        dev.faults.replugAt = static_cast<uint32_t>(n);
        if (!good) return "replug " + Quoted(value) + " is not a listing number from 1";
        break;
    }
    if (next == std::string_view::npos) break;
    rest = rest.substr(next + 1);
  }
  return "";
}

}  // namespace

// The bus used when the text names no devices: a serial converter that is no board first, then
// boards with IDs 0 and 1.
BusLayout DefaultBus() {
  BusLayout bus;
  DeviceEntry other;
  other.board = false;
  other.description = "USB Serial Converter";
  other.config.serial = "FTSIM000";
  bus.devices.push_back(other);
  for (uint8_t id = 0; id < 2; ++id) {
    DeviceEntry board;
    board.config.deviceId = id;
    board.config.serial = DefaultSerial("HXSIM", id);
    bus.devices.push_back(board);
  }
  return bus;
}

// Items may come in any order, so conflicts between them are checked after the loop. The first
// error ends the parsing and leaves an empty layout with a message; ok is set only on the two
// successful ways out.
ParseResult ParseBus(std::string_view text) {
  ParseResult result;
  bool none = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The last item needs no ';': the end is then the text's length, and start moves beyond it to
    // end the loop.
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view item = Trim(text.substr(start, end - start));
    start = end + 1;
    // Empty items are no error, so "timing;" is accepted and an empty text leads to the default
    // bus.
    if (item.empty()) continue;
    std::string error;
    if (item == "timing") {
      result.bus.timing = true;
    } else if (item == "none") {
      none = true;
    } else if (item.substr(0, 7) == "replay:" || item.substr(0, 4) == "vcd=") {
      // Only the two prefixes just tested get here, so the first letter tells them apart.
      const bool replay = item[0] == 'r';
      std::string &path = replay ? result.bus.replay : result.bus.vcd;
      const std::string_view value = Trim(item.substr(replay ? 7 : 4));
      if (value.empty()) {
        error = "no path";
      } else if (!path.empty()) {
        error = "given twice";
      } else {
        path = std::string(value);
      }
    } else if (item.substr(0, 6) == "board:" || item.substr(0, 7) == "device:") {
      // Tested before parsing, so an item beyond the limit reports the count even if it is
      // malformed too.
      if (result.bus.devices.size() == kMaxDevices) {
        error = "more than " + std::to_string(kMaxDevices) + " devices";
      } else {
        DeviceEntry dev;
        error = ParseDevice(item, item[0] == 'b', result.bus.devices.size(), dev);
        // The search opens the first board of an ID: a second would never be found.
        for (const DeviceEntry &other : result.bus.devices) {
          if (error.empty() && dev.board && other.board && other.config.deviceId == dev.config.deviceId) {
            error = "device ID " + std::to_string(dev.config.deviceId) + " is given twice";
          }
        }
        if (error.empty()) result.bus.devices.push_back(std::move(dev));
      }
    } else {
      error = "unknown item";
    }
    if (!error.empty()) {
      // The item is quoted as the user wrote it, for example: empty option in "board:5,".
      result.error = error + " in " + Quoted(item);
      result.bus = BusLayout{};
      return result;
    }
  }
  if (!result.bus.replay.empty() && (none || !result.bus.devices.empty() || !result.bus.vcd.empty())) {
    result.error = "a replay takes its devices from the trace: it goes with timing alone";
    result.bus = BusLayout{};
    return result;
  }
  // Returns before the default devices are filled in, so the device list of a replay stays empty.
  if (!result.bus.replay.empty()) {
    result.ok = true;
    return result;
  }
  if (none && !result.bus.devices.empty()) {
    result.error = "\"none\" together with devices";
    result.bus = BusLayout{};
    return result;
  }
  // Options such as timing or vcd= alone still get the default devices; an empty bus has to be
  // asked for with none.
  if (!none && result.bus.devices.empty()) result.bus.devices = DefaultBus().devices;
  result.ok = true;
  return result;
}

}  // namespace halvex::sim

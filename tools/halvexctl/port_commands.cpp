// read, write, dir, set and status: the byte-wide ports and the 12-bit port.
#include <array>
#include <iterator>
#include <map>

#include "ports.h"

namespace halvexctl {

// The letters match in either case, but "main" in lower case only. "all" is refused here, so Read
// has to deal with it before calling this.
PortArg ParsePort(const std::string &text) {
  if (text == "main") return {PortName::Main, "main pair"};
  if (text == "a" || text == "A") return {PortName::A, "port A"};
  if (text == "b" || text == "B") return {PortName::B, "port B"};
  if (text == "12" || text == "e" || text == "E") return {PortName::Twelve, "12-bit port"};
  throw CLI::ValidationError("PORT", "'" + Shown(text) + "' is not a port: main, a, b or 12");
}

// Stops at the shorter of layout and values, so a mismatch in length never reads past either one.
// The separator goes before each field but the first.
std::string Labelled(const Layout &layout, const std::vector<unsigned> &values, int digits) {
  std::string text;
  for (std::size_t i = 0; i < layout.count && i < values.size(); ++i) {
    text += (i ? ", " : "") + std::string(layout.fields[i].name) + " " + Hex(values[i], digits);
  }
  return text;
}

// Pairs values with fields as Labelled does, but under the layout's keys and as plain numbers, so
// JSON readers need not parse hex.
Json LabelledJson(const Layout &layout, const std::vector<unsigned> &values) {
  Json fields = Json::object();
  for (std::size_t i = 0; i < layout.count && i < values.size(); ++i) fields[layout.fields[i].key] = values[i];
  return fields;
}

std::string Bits(unsigned value, int width) {
  std::string bits;
  // The shift binds tighter than the mask, so this tests one bit at a time from the top: value 5
  // at width 4 gives "0101". Bits at or above the width are dropped.
  for (int bit = width - 1; bit >= 0; --bit) bits += (value >> bit & 1u) ? '1' : '0';
  return bits;
}

namespace {

// How many values a write or direction of this port takes.
std::size_t ValueCount(PortName port, bool longForm) {
  // The main pair needs two bytes where the other ports need one value, and the long form doubles
  // either by adding the directions. The 12-bit port counts as one value although it covers both
  // main ports.
  switch (port) {
    case PortName::Main: return longForm ? 4 : 2;
    case PortName::A:
    case PortName::B:
    case PortName::Twelve: return longForm ? 2 : 1;
  }
  return 0;
}

// Runs before the values are indexed: Write reads them by fixed position and relies on the count
// being exact.
void CheckCount(const std::vector<std::string> &values, std::size_t want, const std::string &what) {
  if (values.size() != want) {
    throw CLI::ValidationError("VALUE", what + " takes " + std::to_string(want) + " value" + (want == 1 ? "" : "s") +
                                            ", not " + std::to_string(values.size()));
  }
}

// One set of options serves all five port commands. For set, the values hold PORT.BIT=VALUE texts
// instead of numbers; the default port matters to read alone, since write and dir require one and
// set and status take none.
struct PortOptions {
  std::string id;
  std::string port = "main";
  bool longForm = false;
  std::vector<std::string> values;
};

// Declared ahead because Read passes the port "all" on to it.
int Status(const std::string &idText, Session &session, Output &out);

// The ID and port are parsed before the session opens the board, so a mistyped argument fails
// without touching it.
int Read(const PortOptions &args, Session &session, Output &out) {
  if (args.port == "all") return Status(args.id, session, out);
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  halvex::Board &board = session.Open(id);
  std::vector<unsigned> values;
  // The board's reads return arrays of differing lengths, so this generic lambda copies any of
  // them into one vector of unsigned. Single values are wrapped in a one-element array to take the
  // same path.
  auto take = [&values](const auto &array) { values.assign(std::begin(array), std::end(array)); };
  switch (port.port) {
    case PortName::Main: args.longForm ? take(board.read_long()) : take(board.read()); break;
    case PortName::A: args.longForm ? take(board.read_a_long()) : take(std::array{board.read_a()}); break;
    case PortName::B: args.longForm ? take(board.read_b_long()) : take(std::array{board.read_b()}); break;
    case PortName::Twelve: args.longForm ? take(board.read12_long()) : take(std::array{board.read12()}); break;
  }
  out.result["id"] = id;
  out.result["port"] = args.port;
  out.result["long"] = args.longForm;
  out.result["values"] = values;
  if (args.longForm) {
    // The main pair's long read has its own field order; the 12-bit port shares the layout of A
    // and B, although it covers the same pins as main.
    const Layout &layout = port.port == PortName::Main ? kReadLongMain : kReadLongPort;
    out.result["fields"] = LabelledJson(layout, values);
    out.Line(std::string(port.label) + ": " + Labelled(layout, values, Digits(port.port)));
  } else {
    out.Line(std::string(port.label) + ": " + HexList(values, Digits(port.port)));
  }
  return kExitOk;
}

// Serves both write and dir. Count and range are checked before the board is opened, so a bad
// value changes no pins.
int Write(const PortOptions &args, Session &session, Output &out, bool direction) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  // A direction has no long form, so the flag is ignored for it and the count below is that of the
  // short form.
  const bool longForm = args.longForm && !direction;
  const std::size_t count = direction ? ValueCount(port.port, false) : ValueCount(port.port, longForm);
  CheckCount(args.values, count, std::string(direction ? "the direction of the " : "a write to the ") + port.label);
  const auto v = ParseValues("VALUE", args.values, ValueMax(port.port));
  // Narrowing loses nothing for the byte-wide ports, because ParseValues was given 0xFF as their
  // limit. The 12-bit port may go up to 0xFFF and therefore uses v directly.
  const auto b = [&v](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
  halvex::Board &board = session.Open(id);
  switch (port.port) {
    case PortName::Main:
      if (direction) {
        board.set_direction(b(0), b(1));
      } else if (longForm) {
        board.write_long(b(0), b(1), b(2), b(3));
      } else {
        board.write(b(0), b(1));
      }
      break;
    case PortName::A:
      direction ? board.set_direction_a(b(0)) : longForm ? board.write_a_long(b(0), b(1)) : board.write_a(b(0));
      break;
    case PortName::B:
      direction ? board.set_direction_b(b(0)) : longForm ? board.write_b_long(b(0), b(1)) : board.write_b(b(0));
      break;
    case PortName::Twelve:
      direction ? board.set_direction12(v[0]) : longForm ? board.write12_long(v[0], v[1]) : board.write12(v[0]);
      break;
  }
  out.result["id"] = id;
  out.result["port"] = args.port;
  out.result["values"] = v;
  const std::vector<unsigned> shown(v.begin(), v.end());
  if (longForm) {
    const Layout &layout = port.port == PortName::Main ? kWriteLongMain : kWriteLongPort;
    out.result["fields"] = LabelledJson(layout, shown);
    out.Line(std::string(port.label) + " written: " + Labelled(layout, shown, Digits(port.port)));
  } else {
    out.Line(std::string(port.label) + (direction ? " direction set: " : " written: ") + HexList(v, Digits(port.port)));
  }
  return kExitOk;
}

// ---- status: every port at once -------------------------------------------

struct PortState {
  // The key names the port in the JSON result, the name in the printed table.
  const char *key, *name;
  unsigned pins, direction, latch, caught, atLevel;
};

// Splits the main pair into its low and high ports, so the table has four rows of eight bits. The
// values come from six separate reads, so the rows are not one snapshot of a single instant.
int Status(const std::string &idText, Session &session, Output &out) {
  const int id = ParseId(idText);
  halvex::Board &board = session.Open(id);
  const auto main = board.read_long();
  const auto mainLevel = board.read_level();
  const auto a = board.read_a_long();
  const auto aLevel = board.read_level_a();
  const auto b = board.read_b_long();
  const auto bLevel = board.read_level_b();
  // The main long read gives both ports' pins first, then direction and latch of the low port,
  // then those of the high port; hence indexes 0, 2, 3 and 1, 4, 5. The level read gives caught
  // low and high, then at level low and high. Ports A and B follow the simpler order pins,
  // direction, latch.
  const PortState ports[] = {
      {"main_low", "main low", main[0], main[2], main[3], mainLevel[0], mainLevel[2]},
      {"main_high", "main high", main[1], main[4], main[5], mainLevel[1], mainLevel[3]},
      {"a", "A", a[0], a[1], a[2], aLevel[0], aLevel[1]},
      {"b", "B", b[0], b[1], b[2], bLevel[0], bLevel[1]},
  };
  Json json = Json::object();
  out.Line("board " + std::to_string(id) +
           ": bits 7 to 0; direction 1 is an output, caught a watched pin that "
           "reached its level");
  out.Line("port       pins      direction latch     caught    at level");
  for (const auto &p : ports) {
    Json port = Json::object();
    port["pins"] = p.pins;
    port["direction"] = p.direction;
    port["latch"] = p.latch;
    port["caught"] = p.caught;
    port["at_level"] = p.atLevel;
    json[p.key] = std::move(port);
    // A row needs 59 characters and a terminator: 10 for the name, 40 for five groups of bits and
    // 9 for spaces. Adding a column or widening one must keep within the buffer.
    char line[96];
    std::snprintf(line, sizeof line, "%-10s %s  %s  %s  %s  %s", p.name, Bits(p.pins).c_str(),
                  Bits(p.direction).c_str(), Bits(p.latch).c_str(), Bits(p.caught).c_str(), Bits(p.atLevel).c_str());
    out.Line(line);
  }
  out.result["id"] = id;
  out.result["ports"] = std::move(json);
  return kExitOk;
}

// ---- set: single pins ------------------------------------------------------

struct PinChange {
  std::string port;  // "main", "a", "b"
  // Counted from the port's lowest pin, so for main it is a position in the 16-bit pair, not in
  // one byte.
  int bit;
  bool high;
};

// "a.3=1": port A, bit 3, high. The main pair's bits are 0 to 15, the high
// port's pins 8 to 15.
PinChange ParsePin(const std::string &text) {
  const auto dot = text.find('.');
  const auto eq = text.find('=');
  const auto bad = [&text](const std::string &why) {
    return CLI::ValidationError("PIN", "'" + Shown(text) + "' " + why);
  };
  // Requiring the first '=' to come after the first '.' keeps the substring lengths below from
  // going negative: "a=3.1" is refused here.
  if (dot == std::string::npos || eq == std::string::npos || eq < dot) {
    throw bad("is not PORT.BIT=VALUE, such as a.3=1");
  }
  std::string port = text.substr(0, dot);
  // Setting bit 0x20 turns ASCII capitals into small letters, 'A' (0x41) into 'a' (0x61), so
  // "MAIN.3=1" works here although ParsePort wants "main" in lower case.
  for (auto &c : port) c = static_cast<char>(c | 0x20);
  if (port != "main" && port != "a" && port != "b") throw bad("names no port: main, a or b");
  // In "a.3=1" the dot is at 1 and the '=' at 3, which leaves the one character "3". The limit of
  // 15 or 7 also keeps the later shifts inside the port's width.
  const int bit =
      static_cast<int>(ParseNumber("PIN " + Shown(text), text.substr(dot + 1, eq - dot - 1), port == "main" ? 15 : 7));
  const std::string value = text.substr(eq + 1);
  if (value != "0" && value != "1") throw bad("sets a pin to 0 or 1 only");
  return {port, bit, value == "1"};
}

// Changes single pins by reading a port's latch, editing it and writing it back whole. Every
// argument is parsed before the board is opened, so one bad pin stops the command with nothing
// written.
int Set(const PortOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  if (args.values.empty()) throw CLI::ValidationError("PIN", "at least one PORT.BIT=VALUE is needed");
  // Grouping gives each named port one read and one write however many of its pins are listed. The
  // map is sorted, so ports are handled in the order a, b, main, while the changes within a port
  // keep the order typed.
  std::map<std::string, std::vector<PinChange>> byPort;
  for (const auto &text : args.values) {
    const PinChange change = ParsePin(text);
    byPort[change.port].push_back(change);
  }
  halvex::Board &board = session.Open(id);
  Json ports = Json::object();
  for (const auto &[name, changes] : byPort) {
    // The latch as the board holds it, changed only in the pins named.
    unsigned latch = 0, direction = 0;
    if (name == "main") {
      const auto now = board.read_long();
      // Joins the two latch bytes with the high port on top: low 0x34 and high 0x12 give 0x1234,
      // so bit 8 is the high port's pin 0. The direction is joined the same way, to match the same
      // bit numbers.
      latch = now[3] | unsigned{now[5]} << 8;
      direction = now[2] | unsigned{now[4]} << 8;
    } else {
      const auto now = name == "a" ? board.read_a_long() : board.read_b_long();
      latch = now[2];
      direction = now[1];
    }
    unsigned next = latch;
    // Changes apply in order, so the last one wins when a pin is named twice. From latch 0x01,
    // a.3=1 gives 0x09 and a following a.0=0 gives 0x08.
    for (const auto &c : changes) next = c.high ? next | 1u << c.bit : next & ~(1u << c.bit);
    if (name == "main") {
      // The cast keeps the low byte for the low port and the shift brings down the high port's
      // byte, undoing the join above.
      board.write(static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8));
    } else if (name == "a") {
      board.write_a(static_cast<std::uint8_t>(next));
    } else {
      board.write_b(static_cast<std::uint8_t>(next));
    }
    const int digits = name == "main" ? 4 : 2;
    const std::string label = name == "main" ? "main pair" : name == "a" ? "port A" : "port B";
    out.Line(label + " latch: " + Hex(latch, digits) + " -> " + Hex(next, digits));
    Json port = Json::object();
    port["latch_before"] = latch;
    port["latch"] = next;
    Json inputs = Json::array();
    for (const auto &c : changes) {
      // A direction bit of 1 is an output, whose pin needs no note. Inputs are written too; they
      // are just reported, because the new latch does not show on the pin yet.
      if ((direction >> c.bit & 1u) != 0) continue;
      inputs.push_back(c.bit);
      out.Line("note: " + name + "." + std::to_string(c.bit) +
               " is an input: its latch is set, and the pin shows what the outside holds until it is an output");
    }
    port["inputs"] = std::move(inputs);
    ports[name] = std::move(port);
  }
  out.result["id"] = id;
  out.result["ports"] = std::move(ports);
  return kExitOk;
}

}  // namespace

void AddPortCommands(Commands &commands) {
  // The options bind to fields of this one object and the handlers capture it, so it has to
  // outlive parsing and the command's run.
  auto o = commands.Keep<PortOptions>();

  auto *read = commands.Add("read", "Read a port; `all` reads every port, as status does",
                            [o](Session &s, Output &out) { return Read(*o, s, out); });
  Commands::AddId(read, o->id);
  // Not marked as required, so a bare read falls back to the default "main", which the help text
  // shows as well.
  read->add_option("PORT", o->port, std::string(kPortHelp) + ", or all")->capture_default_str();
  read->add_flag("--long,-l", o->longForm,
                 "The long form: main gives " + Names(kReadLongMain) + "; a, b and 12 give " + Names(kReadLongPort));

  auto *write =
      commands.Add("write", "Write a port's latch", [o](Session &s, Output &out) { return Write(*o, s, out, false); });
  Commands::AddId(write, o->id);
  write->add_option("PORT", o->port, kPortHelp)->required();
  write->add_option("VALUE", o->values, "The values: two for main (low port first), one for a, b and 12")->required();
  write->add_flag("--long,-l", o->longForm,
                  "The long form, latch and direction in one request: main takes " + Names(kWriteLongMain) +
                      "; a, b and 12 take " + Names(kWriteLongPort));

  // Shares Write with the command above; the final true selects directions instead of latches.
  // There is no long flag here, as Write would ignore it.
  auto *dir = commands.Add("dir", "Set the direction of a port's pins (a 1 bit is an output on the board)",
                           [o](Session &s, Output &out) { return Write(*o, s, out, true); });
  Commands::AddId(dir, o->id);
  dir->add_option("PORT", o->port, kPortHelp)->required();
  dir->add_option("VALUE", o->values, "Direction bits: two bytes for main, one for a, b and 12")->required();

  // Takes no PORT of its own, since each argument names its port; one call can therefore change
  // pins on several ports.
  auto *set = commands.Add("set", "Set single pins' latches, leaving the others: set ID a.3=1 b.0=0",
                           [o](Session &s, Output &out) { return Set(*o, s, out); });
  Commands::AddId(set, o->id);
  set->add_option("PIN", o->values, "PORT.BIT=0 or 1; ports main (bits 0 to 15, 8 to 15 the high port), a, b")
      ->required();

  auto *status = commands.Add("status", "Every port at once: pins, direction, latch, caught and at-level bits",
                              [o](Session &s, Output &out) { return Status(o->id, s, out); });
  Commands::AddId(status, o->id);
}

}  // namespace halvexctl

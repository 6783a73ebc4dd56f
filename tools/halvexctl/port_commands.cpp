// read, write and dir: the byte-wide ports and the 12-bit port.
#include <array>
#include <iterator>

#include "cli.h"

namespace halvexctl {
namespace {

enum class PortName { Main, A, B, Twelve };

struct PortArg {
  PortName port;
  const char *label;
};

PortArg ParsePort(const std::string &text) {
  if (text == "main") return {PortName::Main, "main pair"};
  if (text == "a" || text == "A") return {PortName::A, "port A"};
  if (text == "b" || text == "B") return {PortName::B, "port B"};
  if (text == "12" || text == "e" || text == "E") return {PortName::Twelve, "12-bit port"};
  throw CLI::ValidationError("PORT", "'" + Shown(text) + "' is not a port: main, a, b or 12");
}

const char *const kPortHelp = "main (the main pair, two bytes), a, b (one byte each), 12 (the main pair as 12 bits)";

// How many values a write or direction of this port takes.
std::size_t ValueCount(PortName port, bool longForm) {
  switch (port) {
    case PortName::Main: return longForm ? 4 : 2;
    case PortName::A:
    case PortName::B: return longForm ? 2 : 1;
    case PortName::Twelve: return longForm ? 2 : 1;
  }
  return 0;
}

void CheckCount(const std::vector<std::string> &values, std::size_t want, const std::string &what) {
  if (values.size() != want) {
    throw CLI::ValidationError("VALUE", what + " takes " + std::to_string(want) + " value" + (want == 1 ? "" : "s") +
                                            ", not " + std::to_string(values.size()));
  }
}

struct PortOptions {
  std::string id;
  std::string port = "main";
  bool longForm = false;
  std::vector<std::string> values;
};

int Read(const PortOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  halvex::Board &board = session.Open(id);
  std::vector<unsigned> values;
  auto take = [&values](const auto &array) { values.assign(std::begin(array), std::end(array)); };
  switch (port.port) {
    case PortName::Main: args.longForm ? take(board.read_long()) : take(board.read()); break;
    case PortName::A: args.longForm ? take(board.read_a_long()) : take(std::array{board.read_a()}); break;
    case PortName::B: args.longForm ? take(board.read_b_long()) : take(std::array{board.read_b()}); break;
    case PortName::Twelve: args.longForm ? take(board.read12_long()) : take(std::array{board.read12()}); break;
  }
  out.result.Set("id", id).Set("port", args.port).Set("long", args.longForm).Set("values", Json::ArrayOf(values));
  out.Line(std::string(port.label) + ": " + HexList(values, port.port == PortName::Twelve ? 3 : 2));
  return kExitOk;
}

int Write(const PortOptions &args, Session &session, Output &out, bool direction) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  const bool longForm = args.longForm && !direction;
  const std::size_t count = direction ? ValueCount(port.port, false) : ValueCount(port.port, longForm);
  CheckCount(args.values, count, std::string(direction ? "the direction of the " : "a write to the ") + port.label);
  const auto v = ParseValues("VALUE", args.values, port.port == PortName::Twelve ? 0xFFF : 0xFF);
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
  out.result.Set("id", id).Set("port", args.port).Set("values", Json::ArrayOf(v));
  out.Line(std::string(port.label) + (direction ? " direction set: " : " written: ") +
           HexList(v, port.port == PortName::Twelve ? 3 : 2));
  return kExitOk;
}

}  // namespace

void AddPortCommands(Commands &commands) {
  auto o = commands.Keep<PortOptions>();

  auto *read = commands.Add("read", "Read a port", [o](Session &s, Output &out) { return Read(*o, s, out); });
  Commands::AddId(read, o->id);
  read->add_option("PORT", o->port, kPortHelp)->capture_default_str();
  read->add_flag("--long,-l", o->longForm, "The long form: 6 bytes (main), 3 bytes (a, b), three 12-bit values");

  auto *write =
      commands.Add("write", "Write a port", [o](Session &s, Output &out) { return Write(*o, s, out, false); });
  Commands::AddId(write, o->id);
  write->add_option("PORT", o->port, kPortHelp)->required();
  write->add_option("VALUE", o->values, "The values: two for main, one for a, b and 12")->required();
  write->add_flag("--long,-l", o->longForm, "The long form: 4 values (main), 2 (a, b, 12)");

  auto *dir = commands.Add("dir", "Set the direction of a port's pins (a 1 bit is an output on the board)",
                           [o](Session &s, Output &out) { return Write(*o, s, out, true); });
  Commands::AddId(dir, o->id);
  dir->add_option("PORT", o->port, kPortHelp)->required();
  dir->add_option("VALUE", o->values, "Direction bits: two bytes for main, one for a, b and 12")->required();
}

}  // namespace halvexctl

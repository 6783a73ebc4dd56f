// level …: the level detection of each port (watched pins, target levels,
// caught bits) and the main pair's level mode.
#include <array>
#include <iterator>

#include "ports.h"

namespace halvexctl {
namespace {

// The arguments of the level subcommands, kept as typed; the handlers parse them. "mode" leaves
// port empty and "read" leaves values empty.
struct LevelOptions {
  std::string id;
  std::string port;
  std::vector<std::string> values;
};

// The VALUEs a level command writes: as many as `layout` names (`what`
// says to what), each at most `max`.
std::vector<std::uint16_t> Values(const std::vector<std::string> &values, const Layout &layout, const std::string &what,
                                  unsigned long max) {
  // The handlers index the result without further checks, so the count must match here. Setting
  // the main pair needs four values; giving two throws an error that names all four.
  if (values.size() != layout.count) {
    throw CLI::ValidationError("VALUE", what + " takes " + std::to_string(layout.count) + " value" +
                                            (layout.count == 1 ? "" : "s") + " (" + Names(layout) + "), not " +
                                            std::to_string(values.size()));
  }
  return ParseValues("VALUE", values, max);
}

// Parses the id, port and values before opening the board, so a mistyped argument ends the command
// without any exchange with the device.
int LevelSet(const LevelOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  // The port decides how many values are expected: four for the main pair, whose two halves have
  // separate bytes, and two for the others.
  const Layout &layout = port.port == PortName::Main ? kSetLevelMain : kSetLevelPort;
  const auto v = Values(args.values, layout, std::string("the levels of the ") + port.label, ValueMax(port.port));
  // Narrows a value for the calls that take bytes. The 12-bit port uses v directly, since the cast
  // would cut 0xABC down to 0xBC.
  const auto b = [&v](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
  halvex::Board &board = session.Open(id);
  switch (port.port) {
    // The arguments follow the order of kSetLevelMain: both watched bytes, then both targets. A
    // change in either place must be made in the other, or the labels printed below would no
    // longer match what was sent.
    case PortName::Main: board.set_level(b(0), b(1), b(2), b(3)); break;
    case PortName::A: board.set_level_a(b(0), b(1)); break;
    case PortName::B: board.set_level_b(b(0), b(1)); break;
    case PortName::Twelve: board.set_level12(v[0], v[1]); break;
  }
  // Widened to unsigned, the element type that LevelRead also hands to the labelling helpers.
  const std::vector<unsigned> shown(v.begin(), v.end());
  out.result["id"] = id;
  out.result["port"] = args.port;
  out.result["fields"] = LabelledJson(layout, shown);
  out.Line(std::string(port.label) + " levels set: " + Labelled(layout, shown, Digits(port.port)));
  return kExitOk;
}

// Reads the level state of one port and reports it twice in the JSON: "values" holds the plain
// numbers in board order, "fields" the same numbers under their names.
int LevelRead(const LevelOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  halvex::Board &board = session.Open(id);
  std::vector<unsigned> values;
  // Generic because the read calls need not return the same type. Each result is copied element by
  // element into one vector, so the reporting below is shared by all ports.
  auto take = [&values](const auto &array) { values.assign(std::begin(array), std::end(array)); };
  switch (port.port) {
    case PortName::Main: take(board.read_level()); break;
    case PortName::A: take(board.read_level_a()); break;
    case PortName::B: take(board.read_level_b()); break;
    case PortName::Twelve: take(board.read_level12()); break;
  }
  // The layout only labels what was read, so its order has to match the order in which the board
  // call returns its values: caught bits first, then pins at their level.
  const Layout &layout = port.port == PortName::Main ? kReadLevelMain : kReadLevelPort;
  out.result["id"] = id;
  out.result["port"] = args.port;
  out.result["values"] = values;
  out.result["fields"] = LabelledJson(layout, values);
  out.Line(std::string(port.label) + " levels: " + Labelled(layout, values, Digits(port.port)));
  return kExitOk;
}

// Clears the caught bits given as masks, checking the arguments before the board is opened, as
// LevelSet does. The main pair takes two masks, the other ports one.
int LevelClear(const LevelOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  const Layout &layout = port.port == PortName::Main ? kClearLevelMain : kClearLevelPort;
  const auto v =
      Values(args.values, layout, std::string("clearing the caught bits of the ") + port.label, ValueMax(port.port));
  const auto b = [&v](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
  halvex::Board &board = session.Open(id);
  switch (port.port) {
    case PortName::Main: board.clear_level(b(0), b(1)); break;
    case PortName::A: board.clear_level_a(b(0)); break;
    case PortName::B: board.clear_level_b(b(0)); break;
    // The whole value is passed because a byte would lose the upper four of the twelve bits.
    case PortName::Twelve: board.clear_level12(v[0]); break;
  }
  out.result["id"] = id;
  out.result["port"] = args.port;
  out.result["values"] = v;
  out.Line(std::string(port.label) + " caught bits cleared: " + HexList(v, Digits(port.port)));
  return kExitOk;
}

// Takes no port, since the mode exists only for the main pair. Each byte covers eight pins, hence
// the limit of 0xFF: the values 0x0F 0x00 keep caught bits for bits 0 to 3 of the low byte and let
// all the others follow their pins.
int LevelMode(const LevelOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto v = Values(args.values, kLevelMode, "the level mode", 0xFF);
  session.Open(id).set_level_mode(static_cast<std::uint8_t>(v[0]), static_cast<std::uint8_t>(v[1]));
  const std::vector<unsigned> shown(v.begin(), v.end());
  out.result["id"] = id;
  out.result["fields"] = LabelledJson(kLevelMode, shown);
  out.Line("main pair level mode set: " + Labelled(kLevelMode, shown, 2));
  return kExitOk;
}

}  // namespace

void AddLevelCommands(Commands &commands) {
  // The subcommands share this one object. It must outlast this function, because the options
  // below are bound to its fields by reference.
  auto o = commands.Keep<LevelOptions>();
  // Turns a plain handler into the callback that Commands expects. The inner lambda copies o and
  // f, as it is called after both this function and the outer lambda are gone.
  auto on = [o](int (*f)(const LevelOptions &, Session &, Output &)) {
    return [o, f](Session &s, Output &out) { return f(*o, s, out); };
  };
  auto *level = commands.Group("level", "Level detection: watched pins, target levels, caught bits");

  auto *set = commands.Add("set", "Choose the watched pins and their target levels", on(LevelSet), level);
  Commands::AddId(set, o->id);
  set->add_option("PORT", o->port, kPortHelp)->required();
  // The parser only insists that some value is present. How many are right depends on PORT, so
  // Values checks the count when the handler runs.
  set->add_option("VALUE", o->values,
                  "main: " + Names(kSetLevelMain) + "; a, b and 12: " + Names(kSetLevelPort) +
                      " (a pin no longer watched loses its caught bit)")
      ->required();

  auto *read = commands.Add("read", "Read the caught bits and the pins at their level", on(LevelRead), level);
  Commands::AddId(read, o->id);
  read->add_option("PORT", o->port, kPortHelp)->required();

  auto *clear = commands.Add("clear", "Clear caught bits", on(LevelClear), level);
  Commands::AddId(clear, o->id);
  clear->add_option("PORT", o->port, kPortHelp)->required();
  clear->add_option("VALUE", o->values, "The bits to clear: two bytes for main, one value for a, b and 12")->required();

  auto *mode = commands.Add("mode", "The main pair's level mode: per pin, 1 keeps a caught bit, 0 follows the pin",
                            on(LevelMode), level);
  Commands::AddId(mode, o->id);
  // Two values are expected, low byte first; LevelMode checks that.
  mode->add_option("VALUE", o->values, Names(kLevelMode))->required();
}

}  // namespace halvexctl

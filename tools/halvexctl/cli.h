// What every halvexctl command shares: the exit statuses, the output, the
// parsing of numbers, the boards a run has open, and the way a family of
// commands adds itself to the command line.
//
// A family is one function, Add…Commands(Commands &), listed once in
// main.cpp's kFamilies. It adds its sub-commands and gives each an action,
// which runs after the whole line has been parsed.
#ifndef HALVEXCTL_CLI_H
#define HALVEXCTL_CLI_H

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "halvex.hpp"

namespace halvexctl {

// Exit statuses, told in --help.
constexpr int kExitOk = 0;
constexpr int kExitBoardFailed = 1;  // the board did not answer, or refused
constexpr int kExitUsage = 2;        // bad arguments
constexpr int kExitNotFound = 3;     // no board with that ID (or the ID is taken)
constexpr int kExitProblems = 4;     // doctor found problems

// --json output: objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;

// A JSON document as --json prints it: on one line; a byte of a string that
// is not part of UTF-8 (a board's serial, a file name) becomes U+FFFD.
std::string Dump(const Json &json);

// A measured number (seconds, a rate) as --json gives it: six significant
// digits, and a whole number as an integer (0, 1000), never as 1000.0.
// Not finite: null.
Json Rounded(double value);

// What a command prints: lines for a person, or one JSON object.
struct Output {
  bool json = false;
  Json result = Json::object();
  std::vector<std::string> lines;

  void Line(std::string text) { lines.push_back(std::move(text)); }
  void Print() const;
};

// The boards one run of halvexctl has open: each is opened the first time a
// command names it and stays open until the run ends, so the commands of a
// batch see what the ones before them did.
class Session {
 public:
  halvex::Board &Open(int id);
  // The IDs of the boards it holds, in rising order.
  std::vector<int> Held() const {
    std::vector<int> ids;
    for (const auto &board : boards_) ids.push_back(board.first);
    return ids;
  }
  // Closes every board the session opened.
  void CloseAll() { boards_.clear(); }

 private:
  std::map<int, halvex::Board> boards_;
};

// A command's work, run once its line has been parsed.
using Action = std::function<int(Session &, Output &)>;

// Where a family adds its commands.
class Commands {
 public:
  explicit Commands(CLI::App &app) : app_(app) {}

  CLI::App &App() { return app_; }
  // A sub-command of `parent` (the top level when null) that runs `action`.
  CLI::App *Add(const std::string &name, const std::string &description, Action action, CLI::App *parent = nullptr);
  // A group of sub-commands, such as `pattern`; it needs one of them.
  CLI::App *Group(const std::string &name, const std::string &description);
  // The positional ID every board command takes.
  static void AddId(CLI::App *command, std::string &id);

  // The action chosen by the parse, if any.
  const Action &Chosen() const { return chosen_; }

  // Each family's options live as long as the parse: Keep hands out one
  // that does.
  template <typename T>
  std::shared_ptr<T> Keep() {
    auto kept = std::make_shared<T>();
    held_.push_back(kept);
    return kept;
  }

 private:
  CLI::App &app_;
  Action chosen_;
  std::vector<std::shared_ptr<void>> held_;
};

// The families of commands, one per file.
void AddBoardCommands(Commands &commands);    // board_commands.cpp: scan, info, reset
void AddPortCommands(Commands &commands);     // port_commands.cpp: read, write, dir, set, status
void AddWatchCommands(Commands &commands);    // watch_command.cpp: watch
void AddLevelCommands(Commands &commands);    // level_commands.cpp: level …
void AddPatternCommands(Commands &commands);  // pattern_commands.cpp: pattern …
void AddOptionCommands(Commands &commands);   // option_commands.cpp: option, sram, regs, io, status-byte, bootloader
void AddDoctorCommands(Commands &commands);   // doctor_command.cpp: doctor
void AddTraceCommands(Commands &commands);    // trace_commands.cpp: trace show
void AddPanelCommands(Commands &commands);    // panel.cpp: panel

// ---- numbers and bytes ---------------------------------------------------

std::string Hex(unsigned value, int digits = 2);

template <typename Values>
std::string HexList(const Values &values, int digits = 2) {
  std::string out;
  for (const auto v : values) out += (out.empty() ? "" : " ") + Hex(static_cast<unsigned>(v), digits);
  return out;
}

// Rows of 16 bytes, each led by its address.
void HexDump(Output &out, const std::uint8_t *bytes, std::size_t count, unsigned base);

// An argument as messages quote it: at most kShownMax characters.
constexpr std::size_t kShownMax = 80;
std::string Shown(const std::string &text);

// A number of at most `max`, for the argument called `name`: decimal, or
// hexadecimal with 0x, or binary with 0b.
unsigned long ParseNumber(const std::string &name, const std::string &text, unsigned long max);
int ParseId(const std::string &text);
std::vector<std::uint16_t> ParseValues(const std::string &name, const std::vector<std::string> &texts,
                                       unsigned long max);

}  // namespace halvexctl

#endif  // HALVEXCTL_CLI_H

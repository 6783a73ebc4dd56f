// halvexctl: the boards from a terminal. Each command opens the boards it
// names, does one thing and closes them again.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"

namespace halvexctl {
namespace {

const char *const kFooter =
    "Numbers are decimal, or hexadecimal with 0x, or binary with 0b.\n"
    "Exit status: 0 done, 1 the board failed a request, 2 bad arguments,\n"
    "3 no board with that ID, 4 doctor found problems.";

// The families of commands, in the order --help lists them. A new family is
// one file with its Add…Commands and one line here.
void (*const kFamilies[])(Commands &) = {
    AddBoardCommands, AddPortCommands, AddPatternCommands, AddOptionCommands, AddDoctorCommands,
};

const char *KindName(halvex::ErrorKind kind) {
  switch (kind) {
    case halvex::ErrorKind::invalid_id: return "invalid_id";
    case halvex::ErrorKind::already_open: return "already_open";
    case halvex::ErrorKind::not_found: return "not_found";
    case halvex::ErrorKind::not_open: return "not_open";
    case halvex::ErrorKind::no_answer: return "no_answer";
    case halvex::ErrorKind::not_started: return "not_started";
    case halvex::ErrorKind::close_failed: return "close_failed";
    case halvex::ErrorKind::invalid_argument: return "invalid_argument";
  }
  return "error";
}

int Run(int argc, char **argv) {
  CLI::App app{"halvexctl: look at and drive halvex digital-I/O boards", "halvexctl"};
  app.footer(kFooter);
  app.require_subcommand(1);
  bool json = false;
  app.add_flag("--json", json, "Print one JSON object instead of text");
  Commands commands(app);
  for (const auto add : kFamilies) add(commands);

  // CLI11 would only say that a command is required.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    const auto all = app.get_subcommands([](CLI::App *) { return true; });
    const bool known = std::any_of(all.begin(), all.end(), [&word](CLI::App *c) { return c->check_name(word); });
    if (!known) {
      std::cerr << "halvexctl: '" << word << "' is not a command; `halvexctl --help` lists them\n";
      return kExitUsage;
    }
    break;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    app.exit(e);
    return kExitUsage;
  }

  Session session;
  Output out;
  out.json = json;
  int exitStatus = kExitOk;
  try {
    exitStatus = commands.Chosen()(session, out);
  } catch (const CLI::ParseError &e) {
    std::cerr << "halvexctl: " << e.what() << "\n";
    return kExitUsage;
  } catch (const halvex::Error &error) {
    if (json) {
      Json e = Json::MakeObject();
      e.Set("message", error.what()).Set("kind", KindName(error.kind())).Set("board", error.board());
      e.Set("operation", error.operation());
      Json wrapper = Json::MakeObject();
      wrapper.Set("error", std::move(e));
      std::cout << wrapper.Dump() << "\n";
    }
    std::cerr << "halvexctl: " << error.what() << "\n";
    switch (error.kind()) {
      case halvex::ErrorKind::not_found:
        std::cerr << "halvexctl: `halvexctl scan` lists the boards that answer; `halvexctl doctor` tells why one is "
                     "missing.\n";
        return kExitNotFound;
      case halvex::ErrorKind::invalid_id:
      case halvex::ErrorKind::already_open: return kExitNotFound;
      case halvex::ErrorKind::invalid_argument: return kExitUsage;
      default: return kExitBoardFailed;
    }
  }
  out.Print();
  return exitStatus;
}

}  // namespace
}  // namespace halvexctl

int main(int argc, char **argv) {
  try {
    return halvexctl::Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "halvexctl: " << e.what() << "\n";
    return 1;
  }
}

// halvexctl: the boards from a terminal. A command opens the boards it names,
// does one thing and closes them again; a batch (-c, -f) runs many commands
// in one process, each board opened once.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "library_info.h"

#ifndef HALVEXCTL_VERSION
// Used when the build does not pass a version in.
#define HALVEXCTL_VERSION "unknown"
#endif

namespace halvexctl {
namespace {

// The exit statuses told here have to stay in step with what Fail's callers and the commands
// return.
const char *const kFooter =
    "Numbers are decimal, or hexadecimal with 0x, or binary with 0b.\n"
    "Batches: halvexctl [--keep-going] -c 'COMMAND; COMMAND ...', or -f FILE (- for standard\n"
    "input), one command a line or separated by ';'; '#' starts a comment.\n"
    "--json, anywhere on the line, prints one JSON object a command; failures as {\"error\": {...}}.\n"
    "Exit status: 0 done, 1 the board failed a request, 2 bad arguments,\n"
    "3 no board with that ID, 4 doctor found problems.";

// The families of commands, in the order --help lists them. A new family is
// one file with its Add…Commands and one line here.
void (*const kFamilies[])(Commands &) = {
    AddBoardCommands,   AddPortCommands,   AddWatchCommands,  AddLevelCommands,
    AddPatternCommands, AddOptionCommands, AddDoctorCommands, AddTraceCommands,
#ifdef HALVEXCTL_HAVE_PANEL
    AddPanelCommands,
#endif
};

// Every failure goes to standard error with the program's name; under
// --json it is also the command's one JSON object.
int Fail(bool json, int status, const std::string &kind, const std::string &message, const std::string &hint = "",
         const halvex::Error *board = nullptr) {
  // The JSON object goes to standard output, where a script reads results, while the text below
  // goes to standard error in both modes. The hint is text only. The board's fields appear only
  // for failures the library reported.
  if (json) {
    Json error = Json::object();
    error["message"] = message;
    error["kind"] = kind;
    if (board != nullptr) {
      error["board"] = board->board();
      error["operation"] = board->operation();
      error["result"] = board->result();
    }
    error["exit_status"] = status;
    Json wrapper = Json::object();
    wrapper["error"] = std::move(error);
    std::cout << Dump(wrapper) << "\n";
  }
  std::cerr << "halvexctl: " << message << "\n";
  if (!hint.empty()) std::cerr << "halvexctl: " << hint << "\n";
  return status;
}

// A message of the parser with every long argument of the line cut down to
// what Shown keeps.
std::string Tame(std::string message, const std::vector<std::string> &words) {
  // Words of at most kShownMax characters are left alone. That also covers an empty word, which
  // find would match at every position.
  for (const auto &word : words) {
    if (word.size() <= kShownMax) continue;
    for (auto at = message.find(word); at != std::string::npos; at = message.find(word, at + 1)) {
      message.replace(at, word.size(), Shown(word));
    }
  }
  return message;
}

// One command line with --json already taken out of its words; the flag holds for this line alone.
struct Line {
  std::vector<std::string> words;
  bool json = false;
};

void BuildApp(CLI::App &app, Commands &commands) {
  app.footer(kFooter);
  // Exactly one command a line; a second one is a parse error.
  app.require_subcommand(1);
  // Taken off the line before parsing; here for --help.
  app.add_flag("--json")->description("Print one JSON object instead of text (anywhere on the line)");
  // Run reads this and the next three itself when they stand before the command, so they are
  // declared here for the sake of --help.
  app.add_flag("--version")->description("The version of halvexctl, and of the library it runs on and its driver");
  app.add_option("-c")->description("Run a batch of commands: 'COMMAND; COMMAND ...'");
  app.add_option("-f")->description("Run the commands of a file, one a line (- for standard input)");
  app.add_flag("--keep-going")->description("In a batch, go on after a command failed");
  for (const auto add : kFamilies) add(commands);
}

// A word that names no command where one is due: CLI11 would only say that
// a command is required, or take it for an extra argument.
std::string UnknownCommand(CLI::App &app, const std::vector<std::string> &words) {
  // Goes down the tree of commands one matching word at a time. Options and empty words are passed
  // over, and the walk ends at a command without subcommands, since whatever follows are its
  // arguments: in `sram 3 0x100` only "sram" is judged.
  CLI::App *level = &app;
  std::string path;
  for (const auto &word : words) {
    if (word.empty() || word[0] == '-') continue;
    // With a filter, get_subcommands returns the declared commands; without one it returns those
    // already parsed, and nothing is parsed yet.
    const auto subs = level->get_subcommands([](CLI::App *) { return true; });
    if (subs.empty()) break;
    const auto found = std::find_if(subs.begin(), subs.end(), [&word](CLI::App *c) { return c->check_name(word); });
    if (found == subs.end()) {
      return "'" + Shown(word) + "' is not a" + (path.empty() ? "" : " " + path) + " command; `halvexctl " + path +
             (path.empty() ? "" : " ") + "--help` lists them";
    }
    level = *found;
    path += (path.empty() ? "" : " ") + word;
  }
  return "";
}

// Parses and runs one command line.
int RunLine(const Line &line, Session &session) {
  // The parser is built anew for every line, so no option value of one batch line carries over
  // into the next. What lasts between lines is the session with its open boards.
  CLI::App app{"halvexctl: look at and drive halvex digital-I/O boards", "halvexctl"};
  Commands commands(app);
  BuildApp(app, commands);
  // Reached by a bare `halvexctl`, and by a batch line that holds nothing but --json.
  if (line.words.empty()) {
    std::cout << app.help();
    return Fail(line.json, kExitUsage, "usage", "a command is required: one of those above");
  }
  const std::string unknown = UnknownCommand(app, line.words);
  if (!unknown.empty()) return Fail(line.json, kExitUsage, "usage", unknown);
  // CLI11 takes a vector of arguments last word first: `sram 3 0x100` is handed over as 0x100, 3,
  // sram.
  std::vector<std::string> reversed(line.words.rbegin(), line.words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp &e) {
    // The two help requests derive from ParseError, so they must be caught before it; otherwise
    // --help would be reported as a usage error.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // The hint names the command when the line starts with one, as in `halvexctl sram --help`, and
    // plain `halvexctl --help` when it starts with an option.
    return Fail(line.json, kExitUsage, "usage", Tame(e.what(), line.words),
                "`halvexctl " + std::string(line.words[0][0] == '-' ? "" : line.words[0] + " ") +
                    "--help` tells what it takes");
  }

  // The command only fills this; it is printed after the command returns. One that throws leaves
  // its partial result unprinted, so under --json the failure stays the only object Fail and Print
  // put out.
  Output out;
  out.json = line.json;
  int status = kExitOk;
  try {
    status = commands.Chosen()(session, out);
  } catch (const CLI::ParseError &e) {
    return Fail(line.json, kExitUsage, "usage", Tame(e.what(), line.words));
  } catch (const halvex::Error &error) {
    const std::string kind = halvex::to_string(error.kind());
    // Sorts library errors into the exit statuses of the footer. An ID that is invalid or already
    // open counts with the boards not found; kinds not named here count as a request the board
    // failed. Exceptions of other types pass through to main and end a batch even under
    // --keep-going.
    switch (error.kind()) {
      case halvex::ErrorKind::not_found:
        return Fail(line.json, kExitNotFound, kind, error.what(),
                    "`halvexctl scan` lists the boards that answer; `halvexctl doctor` tells why one is missing.",
                    &error);
      case halvex::ErrorKind::invalid_id:
      case halvex::ErrorKind::already_open: return Fail(line.json, kExitNotFound, kind, error.what(), "", &error);
      case halvex::ErrorKind::invalid_argument: return Fail(line.json, kExitUsage, kind, error.what(), "", &error);
      default: return Fail(line.json, kExitBoardFailed, kind, error.what(), "", &error);
    }
  }
  out.Print();
  return status;
}

// Splits batch text into command lines: at newlines and ';', words at
// blanks, quotes as a shell has them; '#' starts a comment. Nothing is
// expanded.
bool SplitBatch(const std::string &text, std::vector<std::vector<std::string>> &lines, std::string &error) {
  std::vector<std::string> words;
  std::string word;
  // Tells a word that has begun from none at all, so that '' gives an empty word while a run of
  // blanks gives nothing.
  bool inWord = false;
  // The quote character now open, or 0 outside quotes. Inside, blanks, ';', '#', newlines and the
  // other kind of quote are plain text.
  char quote = 0;
  auto endWord = [&] {
    if (inWord) words.push_back(word);
    word.clear();
    inWord = false;
  };
  auto endLine = [&] {
    endWord();
    // Blank lines, lines with only a comment and doubled ';' add no command.
    if (!words.empty()) lines.push_back(words);
    words.clear();
  };
  // '#' opens a comment only where a word could start, so a#b is one word. The comment runs up to
  // the newline but not over it, so the newline still ends the line, and a ';' within the comment
  // does not.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      // A quote may open in the middle of a word: a'b c'd becomes the single word "ab cd".
      quote = c;
      inWord = true;
    } else if (c == '#' && !inWord) {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == ';' || c == '\n') {
      endLine();
    } else if (c == ' ' || c == '\t' || c == '\r') {
      endWord();
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) {
    error = std::string("a quote (") + quote + ") is not closed";
    return false;
  }
  // The last line need not end in a newline or ';'.
  endLine();
  return true;
}

// What the library does not tell is null in JSON and spelled out as unknown in text, except for
// the path, which the text then leaves out.
std::string VersionText(bool json) {
  const LibraryInfo library = LoadedLibrary();
  if (json) {
    Json result = Json::object();
    result["halvexctl"] = HALVEXCTL_VERSION;
    result["library"] = library.version.empty() ? Json(nullptr) : Json(library.version);
    result["driver"] = library.driver.empty() ? Json(nullptr) : Json(library.driver);
    result["library_path"] = library.path.empty() ? Json(nullptr) : Json(library.path);
    return Dump(result) + "\n";
  }
  std::string text = std::string("halvexctl ") + HALVEXCTL_VERSION + "\n";
  text += "libhalvex " + (library.version.empty() ? std::string("(version unknown)") : library.version) + ", driver " +
          (library.driver.empty() ? std::string("unknown") : library.driver);
  if (!library.path.empty()) text += ", " + library.path;
  return text + "\n";
}

int Run(int argc, char **argv) {
  // Words of the program's own before the command: -c, -f, --keep-going,
  // --version; --json anywhere.
  std::vector<std::string> words;
  // `command` turns true at the first word that is not an option. From there on -c, -f,
  // --keep-going and --version are left to the command, while --json is still taken out.
  bool json = false, keepGoing = false, version = false, batch = false, command = false;
  std::string batchText, batchFile;
  bool haveText = false, haveFile = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--json") {
      json = true;
      continue;
    }
    if (!command && (word == "-c" || word == "-f")) {
      // The word after -c or -f is taken whatever it looks like, which lets `-f -` stand for
      // standard input.
      if (i + 1 >= argc) return Fail(json, kExitUsage, "usage", word + " needs an argument");
      (word == "-c" ? batchText : batchFile) = argv[++i];
      (word == "-c" ? haveText : haveFile) = true;
      batch = true;
      continue;
    }
    if (!command && word == "--keep-going") {
      keepGoing = true;
      continue;
    }
    if (!command && word == "--version") {
      version = true;
      continue;
    }
    if (!word.empty() && word[0] != '-') command = true;
    words.push_back(word);
  }
  // --version wins over a batch or a command on the same line; neither is run.
  if (version) {
    std::cout << VersionText(json);
    return kExitOk;
  }
  // Shared by every line of a batch, so a board opened by one line is still open for the next.
  Session session;
  if (!batch) return RunLine({words, json}, session);

  if (!words.empty()) return Fail(json, kExitUsage, "usage", "a batch takes no command beside -c or -f");
  if (haveText && haveFile) return Fail(json, kExitUsage, "usage", "-c and -f do not go together");
  std::string text = batchText;
  if (haveFile) {
    std::ostringstream all;
    if (batchFile == "-") {
      all << std::cin.rdbuf();
    } else {
      std::ifstream file(batchFile);
      if (!file) return Fail(json, kExitUsage, "usage", "-f: cannot read '" + Shown(batchFile) + "'");
      all << file.rdbuf();
    }
    text = all.str();
  }
  std::vector<std::vector<std::string>> lines;
  std::string error;
  // The whole text is split before anything runs, so a quote left open in the last line keeps the
  // first from reaching a board.
  if (!SplitBatch(text, lines, error)) return Fail(json, kExitUsage, "usage", "the batch: " + error);
  // The batch ends with the status of its first failure: with --keep-going, lines returning 0, 3
  // and 1 give 3. A batch without commands gives 0.
  int first = kExitOk;
  for (const auto &line : lines) {
    // A --json before the batch holds for all its lines, one inside a line for that line only.
    bool lineJson = json;
    std::vector<std::string> lineWords;
    for (const auto &w : line) {
      if (w == "--json") {
        lineJson = true;
      } else {
        lineWords.push_back(w);
      }
    }
    const int status = RunLine({lineWords, lineJson}, session);
    if (status != kExitOk && first == kExitOk) first = status;
    if (status != kExitOk && !keepGoing) break;
  }
  return first;
}

}  // namespace
}  // namespace halvexctl

// Catches what RunLine does not turn into a status of its own.
int main(int argc, char **argv) {
  try {
    return halvexctl::Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "halvexctl: " << e.what() << "\n";
    return 1;
  }
}

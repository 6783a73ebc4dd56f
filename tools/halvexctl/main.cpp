// halvexctl: the boards from a terminal. Each command opens the board it
// names, does one thing and closes it again.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doctor.h"
#include "halvex.hpp"
#include "json.h"
#include "plan.h"

namespace halvexctl {
namespace {

// Exit statuses, told in --help.
constexpr int kExitOk = 0;
constexpr int kExitBoardFailed = 1;  // the board did not answer, or refused
constexpr int kExitUsage = 2;        // bad arguments
constexpr int kExitNotFound = 3;     // no board with that ID (or the ID is taken)
constexpr int kExitProblems = 4;     // doctor found problems

const char *const kFooter =
    "Numbers are decimal, or hexadecimal with 0x, or binary with 0b.\n"
    "Exit status: 0 done, 1 the board failed a request, 2 bad arguments,\n"
    "3 no board with that ID, 4 doctor found problems.";

// What a command prints: lines for a person, or one JSON object.
struct Output {
  bool json = false;
  Json result = Json::MakeObject();
  std::vector<std::string> lines;

  void Line(std::string text) { lines.push_back(std::move(text)); }
  void Print() const {
    if (json) {
      std::cout << result.Dump() << "\n";
    } else {
      for (const auto &line : lines) std::cout << line << "\n";
    }
  }
};

std::string Hex(unsigned value, int digits = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

template <typename Values>
std::string HexList(const Values &values, int digits = 2) {
  std::string out;
  for (const auto v : values) out += (out.empty() ? "" : " ") + Hex(static_cast<unsigned>(v), digits);
  return out;
}

// Rows of 16 bytes, each led by its address.
template <typename Bytes>
void HexDump(Output &out, const Bytes &bytes, unsigned base) {
  for (std::size_t row = 0; row < std::size(bytes); row += 16) {
    char head[16];
    std::snprintf(head, sizeof head, "%04X:", static_cast<unsigned>(base + row) & 0xFFFFu);
    std::string line = head;
    for (std::size_t i = row; i < row + 16 && i < std::size(bytes); ++i) {
      char b[4];
      std::snprintf(b, sizeof b, " %02X", static_cast<unsigned>(bytes[i]));
      line += b;
    }
    out.Line(line);
  }
}

// A number of at most `max`, for the argument called `name`.
unsigned long ParseNumber(const std::string &name, const std::string &text, unsigned long max) {
  std::string digits = text;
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
    throw CLI::ValidationError(name, "'" + text + "' is not a number");
  }
  unsigned long value = 0;
  for (const char c : digits) {
    const unsigned long d =
        static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);  // the characters were checked above
    if (d > max || value > (max - d) / static_cast<unsigned long>(base)) {
      throw CLI::ValidationError(name, "'" + text + "' is out of range: 0 to " + std::to_string(max));
    }
    value = value * static_cast<unsigned long>(base) + d;
  }
  return value;
}

int ParseId(const std::string &text) { return static_cast<int>(ParseNumber("ID", text, 127)); }

std::vector<std::uint16_t> ParseValues(const std::string &name, const std::vector<std::string> &texts,
                                       unsigned long max) {
  std::vector<std::uint16_t> values;
  for (const auto &t : texts) values.push_back(static_cast<std::uint16_t>(ParseNumber(name, t, max)));
  return values;
}

// ---- ports ----------------------------------------------------------------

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
  throw CLI::ValidationError("PORT", "'" + text + "' is not a port: main, a, b or 12");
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

// ---- commands -------------------------------------------------------------

struct Args {
  bool json = false;
  std::string id;
  std::string port = "main";
  bool longForm = false;
  std::vector<std::string> values;
  std::string file;
  std::string address;
  std::string replyLength = "0";
  std::vector<std::string> words;
  std::vector<std::string> loadClock, loadRun;  // pattern load --clock, --run
  std::string mode, param = "0", type, period;
  std::string scanFrom = "0", scanTo = "127";
  std::vector<std::string> rulesDirs;
};

int Scan(const Args &args, Output &out) {
  const int from = static_cast<int>(ParseNumber("--from", args.scanFrom, 127));
  const int to = static_cast<int>(ParseNumber("--to", args.scanTo, 127));
  if (from > to) throw CLI::ValidationError("--from", "must not be above --to");
  const auto start = std::chrono::steady_clock::now();
  Json boards = Json::MakeArray();
  int found = 0;
  for (int id = from; id <= to; ++id) {
    try {
      halvex::Board board(id);
      Json entry = Json::MakeObject();
      entry.Set("id", id);
      std::string firmware = "?";
      try {
        const auto version = board.version();
        firmware = halvex::format_version(version);
        entry.Set("firmware", firmware);
      } catch (const halvex::Error &) {
        entry.Set("firmware", nullptr);
      }
      boards.Push(std::move(entry));
      if (found++ == 0) out.Line("ID   firmware");
      char line[64];
      std::snprintf(line, sizeof line, "%-4d %s", id, firmware.c_str());
      out.Line(line);
    } catch (const halvex::Error &error) {
      if (error.kind() != halvex::ErrorKind::not_found) throw;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char summary[128];
  std::snprintf(summary, sizeof summary, "%d board%s answered (IDs %d to %d, %.2f s)", found, found == 1 ? "" : "s",
                from, to, seconds);
  out.Line(summary);
  if (found == 0) out.Line("If a board is plugged in, `halvexctl doctor` tells why it is not found.");
  out.result.Set("boards", std::move(boards));
  out.result.Set("seconds", seconds);
  return kExitOk;
}

int Info(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  halvex::Board board(id);
  const auto identity = board.identity();
  const auto version = board.version();
  out.result.Set("id", id).Set("id_byte", identity.id_byte).Set("id_byte2", identity.id_byte2);
  out.result.Set("firmware", halvex::format_version(version)).Set("firmware_word", static_cast<unsigned long>(version));
  out.Line("board " + std::to_string(id));
  out.Line("  identity  " + std::to_string(identity.id_byte) + ", second byte " +
           Hex(static_cast<unsigned>(identity.id_byte2)));
  out.Line("  firmware  " + halvex::format_version(version) + " (" + Hex(version, 8) + ")");
  return kExitOk;
}

int Read(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  halvex::Board board(id);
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

int Write(const Args &args, Output &out, bool direction) {
  const int id = ParseId(args.id);
  const PortArg port = ParsePort(args.port);
  const bool longForm = args.longForm && !direction;
  const std::size_t count = direction ? ValueCount(port.port, false) : ValueCount(port.port, longForm);
  CheckCount(args.values, count, std::string(direction ? "the direction of the " : "a write to the ") + port.label);
  const auto v = ParseValues("VALUE", args.values, port.port == PortName::Twelve ? 0xFFF : 0xFF);
  const auto b = [&v](std::size_t i) { return static_cast<std::uint8_t>(v[i]); };
  halvex::Board board(id);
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

int PatternPlan(const Args &args, Output &out) {
  const auto mode = static_cast<std::uint16_t>(ParseNumber("MODE", args.mode, 0xFFFF));
  const auto type = static_cast<std::uint16_t>(ParseNumber("TYPE", args.type, 0xFFFF));
  const auto period = static_cast<std::uint16_t>(ParseNumber("PERIOD", args.period, 0xFFFF));
  const ClockPlan plan = PlanClock(mode, type, period);
  out.result.Set("mode", mode).Set("type", type).Set("period", period);
  out.result.Set("step_code", plan.stepCode).Set("loop_count", plan.loopCount);
  out.result.Set("resulting_period", static_cast<unsigned long>(plan.resultingPeriod));
  out.result.Set("note", plan.note.empty() ? Json(nullptr) : Json(plan.note));
  out.Line("step code  " + std::to_string(plan.stepCode));
  out.Line("loop count " + std::to_string(plan.loopCount));
  out.Line("period     " + std::to_string(plan.resultingPeriod) + (plan.note.empty() ? "" : " (" + plan.note + ")"));
  return kExitOk;
}

int PatternClock(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  const auto mode = static_cast<std::uint16_t>(ParseNumber("MODE", args.mode, 0xFFFF));
  const auto param = static_cast<std::uint16_t>(ParseNumber("--param", args.param, 0xFF));
  const auto type = static_cast<std::uint16_t>(ParseNumber("TYPE", args.type, 0xFFFF));
  const auto period = static_cast<std::uint16_t>(ParseNumber("PERIOD", args.period, 0xFFFF));
  const ClockPlan plan = PlanClock(mode, type, period);
  halvex::Board board(id);
  board.set_pattern_clock(mode, param, type, period);
  out.result.Set("id", id).Set("step_code", plan.stepCode).Set("loop_count", plan.loopCount);
  out.result.Set("resulting_period", static_cast<unsigned long>(plan.resultingPeriod));
  out.Line("pattern clock set: step code " + std::to_string(plan.stepCode) + ", loop count " +
           std::to_string(plan.loopCount) + ", period " + std::to_string(plan.resultingPeriod));
  return kExitOk;
}

int PatternLoad(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  std::ifstream file(args.file, std::ios::binary);
  if (!file) throw CLI::ValidationError("FILE", "cannot read '" + args.file + "'");
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() > 0xFFFF) {
    throw CLI::ValidationError(
        "FILE", "'" + args.file + "' holds " + std::to_string(data.size()) + " bytes; a pattern holds at most 65535");
  }
  std::vector<std::uint16_t> clock, run;
  if (!args.loadClock.empty()) clock = ParseValues("--clock", args.loadClock, 0xFFFF);
  const auto param = static_cast<std::uint16_t>(ParseNumber("--param", args.param, 0xFF));
  if (!args.loadRun.empty()) run = ParseValues("--run", args.loadRun, 0xFFFF);
  const double expected = UploadSeconds(static_cast<std::uint32_t>(data.size()));
  halvex::Board board(id);
  if (!clock.empty()) {
    const ClockPlan plan = PlanClock(clock[0], clock[1], clock[2]);
    board.set_pattern_clock(clock[0], param, clock[1], clock[2]);
    out.result.Set("step_code", plan.stepCode).Set("loop_count", plan.loopCount);
    out.Line("pattern clock set: step code " + std::to_string(plan.stepCode) + ", loop count " +
             std::to_string(plan.loopCount) + ", period " + std::to_string(plan.resultingPeriod));
  }
  const bool terminal = !out.json && isatty(STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (terminal) {
    // The upload is one library call: show the clock while it runs.
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      while (!done) {
        std::fprintf(stderr, "\rloading %zu bytes: %.1f s of about %.1f s ", data.size(), elapsed(), expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    try {
      board.upload_pattern(data);
    } catch (...) {
      done = true;
      ticker.join();
      std::fprintf(stderr, "\n");
      throw;
    }
    done = true;
    ticker.join();
    std::fprintf(stderr, "\n");
  } else {
    board.upload_pattern(data);
  }
  const double seconds = elapsed();
  out.result.Set("id", id).Set("bytes", static_cast<unsigned long>(data.size()));
  out.result.Set("expected_seconds", expected).Set("seconds", seconds);
  char line[128];
  std::snprintf(line, sizeof line, "loaded %zu bytes into board %d in %.2f s (the wire takes about %.2f s)",
                data.size(), id, seconds, expected);
  out.Line(line);
  if (!run.empty()) {
    board.start_pattern(run[0], run[1], run[2]);
    const auto status = static_cast<unsigned>(board.pattern_status());
    out.result.Set("started", true).Set("status", status);
    out.Line("pattern generator started; pattern status " + std::to_string(status));
  }
  return kExitOk;
}

int PatternRun(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  const auto w = ParseValues("WORD", args.words, 0xFFFF);
  halvex::Board board(id);
  board.start_pattern(w[0], w[1], w[2]);
  out.result.Set("id", id).Set("words", Json::ArrayOf(w));
  out.Line("pattern generator of board " + std::to_string(id) + " started");
  return kExitOk;
}

int PatternStop(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  halvex::Board board(id);
  board.stop_pattern();
  out.result.Set("id", id);
  out.Line("pattern generator of board " + std::to_string(id) + " told to stop");
  return kExitOk;
}

int PatternStatus(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  halvex::Board board(id);
  const auto state = board.pattern_status();
  const char *line = "none";
  switch (state) {
    case halvex::PatternState::dcd: line = "DCD"; break;
    case halvex::PatternState::dsr: line = "DSR"; break;
    case halvex::PatternState::ri: line = "RI"; break;
    case halvex::PatternState::none: break;
  }
  out.result.Set("id", id).Set("status", static_cast<unsigned>(state)).Set("line", line);
  out.Line("pattern status " + std::to_string(static_cast<unsigned>(state)) + " (status line: " + line + ")");
  return kExitOk;
}

int Sram(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  const auto address = static_cast<std::uint16_t>(ParseNumber("ADDR", args.address, 0xFFFF));
  halvex::Board board(id);
  const auto bytes = board.read_sram(address);
  out.result.Set("id", id).Set("address", address).Set("bytes", Json::ArrayOf(bytes));
  HexDump(out, bytes, address);
  return kExitOk;
}

int Regs(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  halvex::Board board(id);
  const auto bytes = board.read_registers();
  out.result.Set("id", id).Set("registers", Json::ArrayOf(bytes));
  HexDump(out, bytes, 0);
  return kExitOk;
}

int Option(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  if (args.values.size() > 15) {
    throw CLI::ValidationError("BYTES",
                               "at most 15 bytes follow the option letter, not " + std::to_string(args.values.size()));
  }
  const auto request = ParseValues("BYTES", args.values, 0xFF);
  const auto replyLength = ParseNumber("--reply", args.replyLength, 15);
  std::vector<std::uint8_t> bytes(request.begin(), request.end());
  halvex::Board board(id);
  const auto reply = board.option(bytes, replyLength);
  out.result.Set("id", id).Set("request", Json::ArrayOf(bytes)).Set("reply", Json::ArrayOf(reply));
  out.Line(reply.empty() ? "answered" : "reply: " + HexList(reply));
  return kExitOk;
}

int Reset(const Args &args, Output &out) {
  const int id = ParseId(args.id);
  halvex::Board board(id);
  board.reset();
  out.result.Set("id", id);
  out.Line("board " + std::to_string(id) + " reset");
  return kExitOk;
}

int Doctor(const Args &args, Output &out) {
  const DoctorReport report = RunDoctor(args.rulesDirs);
  out.result = report.json;
  for (const auto &line : report.lines) out.Line(line);
  return report.problems == 0 ? kExitOk : kExitProblems;
}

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
  Args args;
  app.add_flag("--json", args.json, "Print one JSON object instead of text");

  std::function<int(Output &)> command;
  auto on = [&command](CLI::App *sub, std::function<int(Output &)> f) {
    sub->callback([&command, f] { command = f; });
  };
  auto addId = [&args](CLI::App *sub) {
    sub->add_option("ID", args.id, "Device ID of the board, 0 to 127")->required();
  };

  auto *scan = app.add_subcommand("scan", "List the boards that answer, with their firmware versions");
  scan->add_option("--from", args.scanFrom, "First ID to try")->capture_default_str();
  scan->add_option("--to", args.scanTo, "Last ID to try")->capture_default_str();
  on(scan, [&args](Output &o) { return Scan(args, o); });

  auto *info = app.add_subcommand("info", "Identity and firmware version of one board");
  addId(info);
  on(info, [&args](Output &o) { return Info(args, o); });

  auto *read = app.add_subcommand("read", "Read a port");
  addId(read);
  read->add_option("PORT", args.port, kPortHelp)->capture_default_str();
  read->add_flag("--long,-l", args.longForm, "The long form: 6 bytes (main), 3 bytes (a, b), three 12-bit values");
  on(read, [&args](Output &o) { return Read(args, o); });

  auto *write = app.add_subcommand("write", "Write a port");
  addId(write);
  write->add_option("PORT", args.port, kPortHelp)->required();
  write->add_option("VALUE", args.values, "The values: two for main, one for a, b and 12")->required();
  write->add_flag("--long,-l", args.longForm, "The long form: 4 values (main), 2 (a, b, 12)");
  on(write, [&args](Output &o) { return Write(args, o, false); });

  auto *dir = app.add_subcommand("dir", "Set the direction of a port's pins (a 1 bit is an output on the board)");
  addId(dir);
  dir->add_option("PORT", args.port, kPortHelp)->required();
  dir->add_option("VALUE", args.values, "Direction bits: two bytes for main, one for a, b and 12")->required();
  on(dir, [&args](Output &o) { return Write(args, o, true); });

  auto *pattern = app.add_subcommand("pattern", "The pattern generator");
  pattern->require_subcommand(1);
  auto *plan = pattern->add_subcommand("plan", "The step code, loop count and resulting period, without a board");
  plan->add_option("MODE", args.mode, "Mode (0, or nonzero)")->required();
  plan->add_option("TYPE", args.type, "Type, 0 to 5")->required();
  plan->add_option("PERIOD", args.period, "Period, 0 to 65535")->required();
  on(plan, [&args](Output &o) { return PatternPlan(args, o); });
  auto *clock = pattern->add_subcommand("clock", "Set the generator's clock on a board");
  addId(clock);
  clock->add_option("MODE", args.mode, "Mode (0, or nonzero)")->required();
  clock->add_option("TYPE", args.type, "Type, 0 to 5")->required();
  clock->add_option("PERIOD", args.period, "Period, 0 to 65535")->required();
  clock->add_option("--param", args.param, "The parameter byte")->capture_default_str();
  on(clock, [&args](Output &o) { return PatternClock(args, o); });
  auto *load = pattern->add_subcommand("load", "Load a file of pattern bytes into the board, from address 0");
  addId(load);
  load->add_option("FILE", args.file, "File of at most 65535 bytes")->required();
  load->add_option("--clock", args.loadClock, "Set the clock first: MODE,TYPE,PERIOD")->expected(3)->delimiter(',');
  load->add_option("--param", args.param, "The clock's parameter byte, with --clock")->capture_default_str();
  load->add_option("--run", args.loadRun, "Then start the generator: WORD1,WORD2,WORD3")->expected(3)->delimiter(',');
  on(load, [&args](Output &o) { return PatternLoad(args, o); });
  auto *run = pattern->add_subcommand("run", "Start the generator");
  addId(run);
  run->add_option("WORD", args.words, "The three 16-bit words of the start request")->required()->expected(3);
  on(run, [&args](Output &o) { return PatternRun(args, o); });
  auto *stop = pattern->add_subcommand("stop", "Stop the generator");
  addId(stop);
  on(stop, [&args](Output &o) { return PatternStop(args, o); });
  auto *status = pattern->add_subcommand("status", "The generator's state, from the link's status lines");
  addId(status);
  on(status, [&args](Output &o) { return PatternStatus(args, o); });

  auto *sram = app.add_subcommand("sram", "16 bytes of the microcontroller's data memory");
  addId(sram);
  sram->add_option("ADDR", args.address, "Address, 0 to 0xFFFF")->required();
  on(sram, [&args](Output &o) { return Sram(args, o); });

  auto *regs = app.add_subcommand("regs", "The microcontroller's 32-byte register block");
  addId(regs);
  on(regs, [&args](Output &o) { return Regs(args, o); });

  auto *option = app.add_subcommand("option", "Send an option request and print the reply");
  addId(option);
  option->add_option("BYTES", args.values, "Up to 15 bytes after the option letter");
  option->add_option("--reply,-r", args.replyLength, "Reply bytes to hand back, 0 to 15")->capture_default_str();
  on(option, [&args](Output &o) { return Option(args, o); });

  auto *reset = app.add_subcommand("reset", "Reset a board");
  addId(reset);
  on(reset, [&args](Output &o) { return Reset(args, o); });

  auto *doctor = app.add_subcommand(
      "doctor", "Why a board is not found: the USB-serial bridges libusb sees, and what keeps each from opening");
  doctor->add_option("--rules-dir", args.rulesDirs, "Look for the udev rule here instead of udev's directories")
      ->group("");
  on(doctor, [&args](Output &o) { return Doctor(args, o); });

  // CLI11 would only say that a command is required.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word[0] == '-') continue;
    const auto commands = app.get_subcommands([](CLI::App *) { return true; });
    const bool known =
        std::any_of(commands.begin(), commands.end(), [&word](CLI::App *c) { return c->check_name(word); });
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

  Output out;
  out.json = args.json;
  int exitStatus = kExitOk;
  try {
    exitStatus = command(out);
  } catch (const CLI::ParseError &e) {
    std::cerr << "halvexctl: " << e.what() << "\n";
    return kExitUsage;
  } catch (const halvex::Error &error) {
    if (args.json) {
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

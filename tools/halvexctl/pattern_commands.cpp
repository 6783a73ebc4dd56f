// pattern …: the pattern generator's clock, memory, runs and state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "cli.h"
#include "pattern_waveform.h"
#include "plan.h"

namespace halvexctl {
namespace {

// Runs the pattern subcommands: plans a clock or a waveform, sets the clock, loads bytes, and
// starts, stops, reads or clears the generator. AddPatternCommands binds the command-line options
// to one shared PatternOptions, and each handler receives it together with the session and the
// output. A handler turns the raw strings into numbers first, and only then opens the board or
// writes a file, so a bad argument is refused before anything is touched. Loading keeps a fixed
// order: clock, upload, start. Both the waveform plan and the load take their bytes from
// ReadPatternFile.
struct PatternOptions {
  std::string id;
  std::string file;
  std::vector<std::string> words;
  // Empty means the option was not given, and the handlers test for that. When given, the option's
  // expected(3) ensures three values, so indexes 0 to 2 are valid after parsing.
  std::vector<std::string> loadClock, loadRun;  // pattern load --clock, --run
  // Kept as text until a handler parses them. The "0" lets the handlers parse param even when
  // --param is absent.
  std::string mode, param = "0", type, period;
  // One to three words. The count helps PatternPlan choose between the numeric plan and the
  // waveform.
  std::vector<std::string> plan;  // pattern plan: MODE TYPE PERIOD, or FILE with --clock
  std::string vcd;                // pattern plan --vcd
};

std::vector<std::uint8_t> ReadPatternFile(const std::string &path);
// Declared ahead because PatternPlan calls it before its definition.
int PatternPlanWaveform(const PatternOptions &args, Output &out);

// Works without a board, so the session parameter is unnamed and never opened. The numeric form
// only computes and reports a clock; the waveform form also writes a file.
int PatternPlan(const PatternOptions &args, Session &, Output &out) {
  // One word is taken as a FILE, and --clock or --vcd also selects the waveform. Three words with
  // --clock therefore go there too, and are refused for not being a single FILE, rather than
  // having the option ignored.
  if (args.plan.size() == 1 || !args.loadClock.empty() || !args.vcd.empty()) return PatternPlanWaveform(args, out);
  // The option accepts one to three words and one was handled above, so this catches two, such as
  // "1 2" with no period.
  if (args.plan.size() != 3)
    throw CLI::ValidationError("plan", "give MODE TYPE PERIOD, or FILE --clock MODE,TYPE,PERIOD");
  const auto mode = static_cast<std::uint16_t>(ParseNumber("MODE", args.plan[0], 0xFFFF));
  const auto type = static_cast<std::uint16_t>(ParseNumber("TYPE", args.plan[1], 0xFFFF));
  const auto period = static_cast<std::uint16_t>(ParseNumber("PERIOD", args.plan[2], 0xFFFF));
  const ClockPlan plan = PlanClock(mode, type, period);
  out.result["mode"] = mode;
  out.result["type"] = type;
  out.result["period"] = period;
  out.result["step_code"] = plan.stepCode;
  out.result["loop_count"] = plan.loopCount;
  out.result["resulting_period"] = plan.resultingPeriod;
  // JSON readers find the key every time, with null when the plan has nothing to remark; the text
  // output drops the parentheses instead.
  out.result["note"] = plan.note.empty() ? Json(nullptr) : Json(plan.note);
  out.result["period_unit"] = "us";
  out.Line("step code  " + std::to_string(plan.stepCode) + " (the encoding's step, 0 to 255)");
  out.Line("loop count " + std::to_string(plan.loopCount) + " (loops of the board's timer)");
  out.Line("period     " + std::to_string(plan.resultingPeriod) + " µs a step" +
           (plan.note.empty() ? "" : " (" + plan.note + ")"));
  return kExitOk;
}

// The plan is worked out from the same mode, type and period that are sent, and serves only the
// report: the board is given the raw values, not the step code or loop count.
int PatternClock(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto mode = static_cast<std::uint16_t>(ParseNumber("MODE", args.mode, 0xFFFF));
  // Held in 16 bits but limited to one byte, unlike the three clock values.
  const auto param = static_cast<std::uint16_t>(ParseNumber("--param", args.param, 0xFF));
  const auto type = static_cast<std::uint16_t>(ParseNumber("TYPE", args.type, 0xFFFF));
  const auto period = static_cast<std::uint16_t>(ParseNumber("PERIOD", args.period, 0xFFFF));
  const ClockPlan plan = PlanClock(mode, type, period);
  session.Open(id).set_pattern_clock(mode, param, type, period);
  out.result["id"] = id;
  out.result["step_code"] = plan.stepCode;
  out.result["loop_count"] = plan.loopCount;
  out.result["resulting_period"] = plan.resultingPeriod;
  out.Line("pattern clock set: step code " + std::to_string(plan.stepCode) + ", loop count " +
           std::to_string(plan.loopCount) + ", period " + std::to_string(plan.resultingPeriod) + " µs");
  return kExitOk;
}

// The bytes of a pattern file, or of standard input for "-". At most one byte
// past the limit is read, so an endless or huge file is refused at once.
std::vector<std::uint8_t> ReadPatternFile(const std::string &path) {
  // The largest accepted size. The buffer is one byte larger, so a full buffer proves the input is
  // too long.
  constexpr std::size_t kMaxPattern = 0xFFFF;
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : "'" + Shown(path) + "'";
  const auto refuse = [](const std::string &why) { return CLI::ValidationError("FILE", why); };
  // Takes the error number as an argument, so the caller fixes it before close or the building of
  // the message can change errno.
  const auto cannotRead = [&](int error) { return refuse("cannot read " + name + ": " + std::strerror(error)); };
  int fd = STDIN_FILENO;
  if (!standardInput) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw cannotRead(errno);
    struct stat st {};
    // Saved at once, because the close below may overwrite errno.
    const int statError = fstat(fd, &st) != 0 ? errno : 0;
    // The kind is checked on the open descriptor rather than on the path, so the answer is about
    // the very file that will be read. Character devices pass and are bounded by the size limit.
    if (statError != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      close(fd);
      if (statError != 0) throw cannotRead(statError);
      if (S_ISDIR(st.st_mode)) throw refuse(name + " is a directory, not a file of pattern bytes");
      throw refuse(name + (S_ISFIFO(st.st_mode) ? " is a FIFO" : " is a socket") +
                   "; give its bytes on standard input with -");
    }
    // The flag was wanted for the open alone. Left set, a read from a device with no data ready,
    // such as a terminal, would fail with EAGAIN instead of waiting.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::vector<std::uint8_t> data(kMaxPattern + 1);
  std::size_t have = 0;
  // A read may return less than asked, as pipes often do, so the pieces are gathered until end of
  // input or a full buffer. A file of 65535 bytes leaves one byte of room, and the next read
  // returns 0 and ends the loop.
  while (have < data.size()) {
    const ssize_t got = read(fd, data.data() + have, data.size() - have);
    if (got == 0) break;
    if (got < 0) {
      // A signal arrived before any byte was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      const int error = errno;
      if (!standardInput) close(fd);
      throw cannotRead(error);
    }
    have += static_cast<std::size_t>(got);
  }
  // Standard input was not opened here, so it stays open.
  if (!standardInput) close(fd);
  // With 65536 bytes or more, have stops at 65536 and the input is refused, not cut short.
  if (have > kMaxPattern) throw refuse(name + " holds more than 65535 bytes; a pattern holds at most 65535");
  // Trims the buffer to the bytes read; empty input gives an empty vector, which the caller must
  // judge.
  data.resize(have);
  return data;
}

// pattern plan FILE --clock MODE,TYPE,PERIOD --vcd OUT: the pattern played
// once on a simulated board, without a board of one's own.
int PatternPlanWaveform(const PatternOptions &args, Output &out) {
  if (args.plan.size() != 1) throw CLI::ValidationError("FILE", "a waveform is planned for one FILE of pattern bytes");
  if (args.loadClock.empty())
    throw CLI::ValidationError("--clock", "a waveform needs the clock: --clock MODE,TYPE,PERIOD");
  if (args.vcd.empty()) throw CLI::ValidationError("--vcd", "name the file to write the waveform to: --vcd OUT");
  // The order is mode, type, period: "1,2,500" gives clock[0] = 1, clock[1] = 2 and clock[2] =
  // 500.
  const std::vector<std::uint16_t> clock = ParseValues("--clock", args.loadClock, 0xFFFF);
  const auto param = static_cast<std::uint16_t>(ParseNumber("--param", args.param, 0xFF));
  const std::vector<std::uint8_t> data = ReadPatternFile(args.plan[0]);
  // Checked before the waveform is written, so an empty pattern does not touch the output file.
  if (data.empty()) throw CLI::ValidationError("FILE", "the pattern is empty: a run needs at least one byte");
  const ClockPlan plan = PlanClock(clock[0], clock[1], clock[2]);
  // Writes the file before any result is reported. The step count, period and length below come
  // from this waveform, while the step code and loop count come from the plan.
  const Waveform w = WritePatternWaveform(data, clock[0], param, clock[1], clock[2], args.vcd);
  out.result["steps"] = w.steps;
  out.result["step_code"] = plan.stepCode;
  out.result["loop_count"] = plan.loopCount;
  out.result["period_us"] = w.periodUs;
  out.result["length_us"] = w.lengthUs;
  out.result["vcd"] = args.vcd;
  out.Line(std::to_string(w.steps) + " steps of " + std::to_string(w.periodUs) + " us (step code " +
           std::to_string(plan.stepCode) + ", loop count " + std::to_string(plan.loopCount) + "), " +
           std::to_string(w.lengthUs) + " us in all: the pins of port B written to " + args.vcd);
  return kExitOk;
}

// Everything that can be refused from the arguments or the file is settled before the board is
// opened. A bad --run word thus fails at once, not after a long upload.
int PatternLoad(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const std::vector<std::uint8_t> data = ReadPatternFile(args.file);
  std::vector<std::uint16_t> clock, run;
  if (!args.loadClock.empty()) clock = ParseValues("--clock", args.loadClock, 0xFFFF);
  // Parsed even without --clock, so a bad value is refused although it would not be used.
  const auto param = static_cast<std::uint16_t>(ParseNumber("--param", args.param, 0xFF));
  if (!args.loadRun.empty()) run = ParseValues("--run", args.loadRun, 0xFFFF);
  // The size is at most 65535 here, so the narrowing cast loses nothing.
  const double expected = UploadSeconds(static_cast<std::uint32_t>(data.size()));
  halvex::Board &board = session.Open(id);
  if (!clock.empty()) {
    const ClockPlan plan = PlanClock(clock[0], clock[1], clock[2]);
    board.set_pattern_clock(clock[0], param, clock[1], clock[2]);
    out.result["step_code"] = plan.stepCode;
    out.result["loop_count"] = plan.loopCount;
    out.Line("pattern clock set: step code " + std::to_string(plan.stepCode) + ", loop count " +
             std::to_string(plan.loopCount) + ", period " + std::to_string(plan.resultingPeriod) + " µs");
  }
  // Progress goes to standard error, and only when that is a terminal and JSON was not asked for,
  // so logs and scripts do not collect carriage returns.
  const bool terminal = !out.json && isatty(STDERR_FILENO);
  // A steady clock, so a change of the system time cannot distort the measured duration.
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (terminal) {
    // The upload is one library call: show the clock while it runs.
    std::atomic<bool> done{false};
    // The thread uses this function's locals by reference, so it must be joined before they go out
    // of scope. The flag is atomic because one thread writes it while the other reads it.
    std::thread ticker([&] {
      while (!done) {
        std::fprintf(stderr, "\rloading %zu bytes: %.1f s of about %.1f s ", data.size(), elapsed(), expected);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    try {
      board.upload_pattern(data);
    } catch (...) {
      // The ticker must be joined on failure too: destroying a joinable std::thread ends the
      // program. The newline moves later messages off the progress line, and the bare throw passes
      // on the original exception.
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
  out.result["id"] = id;
  out.result["bytes"] = data.size();
  out.result["expected_seconds"] = Rounded(expected);
  out.result["seconds"] = Rounded(seconds);
  char line[128];
  std::snprintf(line, sizeof line, "loaded %zu bytes into board %d in %.2f s (the wire takes about %.2f s)",
                data.size(), id, seconds, expected);
  out.Line(line);
  // Started only after the upload has returned; a failed upload throws past this point and starts
  // nothing.
  if (!run.empty()) {
    board.start_pattern(run[0], run[1], run[2]);
    const auto status = static_cast<unsigned>(board.pattern_status());
    out.result["started"] = true;
    out.result["status"] = status;
    out.Line("pattern generator started; pattern status " + std::to_string(status));
  }
  return kExitOk;
}

int PatternRun(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  // The option demands exactly three words, which makes the indexes below valid.
  const auto w = ParseValues("WORD", args.words, 0xFFFF);
  session.Open(id).start_pattern(w[0], w[1], w[2]);
  out.result["id"] = id;
  out.result["words"] = w;
  out.Line("pattern generator of board " + std::to_string(id) + " started");
  return kExitOk;
}

int PatternStop(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  session.Open(id).stop_pattern();
  out.result["id"] = id;
  // Worded as a request because the status is not read back here.
  out.Line("pattern generator of board " + std::to_string(id) + " told to stop");
  return kExitOk;
}

int PatternStatus(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const auto state = session.Open(id).pattern_status();
  // The line the board raised, and what the simulated board's firmware
  // means by it.
  const char *line = "none", *meaning = "idle";
  // There is no default case, so compilers that warn about unhandled enumerators can point here
  // when a state is added. Any other value keeps "none" and "idle".
  switch (state) {
    case halvex::PatternState::dcd: line = "DCD", meaning = "stopped"; break;
    case halvex::PatternState::dsr: line = "DSR", meaning = "running"; break;
    case halvex::PatternState::ri: line = "RI", meaning = "done"; break;
    case halvex::PatternState::none: break;
  }
  out.result["id"] = id;
  out.result["status"] = static_cast<unsigned>(state);
  out.result["line"] = line;
  out.result["state"] = meaning;
  out.Line("pattern status " + std::to_string(static_cast<unsigned>(state)) + " (status line: " + line +
           "; the simulated board: " + meaning + ")");
  return kExitOk;
}

int PatternClear(const PatternOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  session.Open(id).clear_pattern_status();
  out.result["id"] = id;
  out.Line("pattern status of board " + std::to_string(id) + " cleared (a done or stopped generator is idle again)");
  return kExitOk;
}

}  // namespace

void AddPatternCommands(Commands &commands) {
  auto o = commands.Keep<PatternOptions>();
  // Adapts a handler to the two-argument callback that the commands take. Both o and f are
  // captured by value, since the callback is used after this function has returned.
  auto on = [o](int (*f)(const PatternOptions &, Session &, Output &)) {
    return [o, f](Session &s, Output &out) { return f(*o, s, out); };
  };
  auto *pattern = commands.Group("pattern", "The pattern generator");

  auto *plan = commands.Add("plan",
                            "The step code, loop count and resulting period, without a board; or, for a FILE of "
                            "pattern bytes with --clock, the waveform it would produce (--vcd)",
                            on(PatternPlan), pattern);
  // One option serves both forms, so the parser cannot tell them apart; PatternPlan checks the
  // count.
  plan->add_option("MODE TYPE PERIOD | FILE", o->plan,
                   "Mode (0, or nonzero), type (0 to 5), period (0 to 65535); or a file of pattern bytes")
      ->required()
      ->expected(1, 3);
  // The delimiter lets one argument such as 1,2,500 supply all three values. This fills the same
  // field as the load command's --clock.
  plan->add_option("--clock", o->loadClock, "With FILE: the clock MODE,TYPE,PERIOD")->expected(3)->delimiter(',');
  // The default shown in the help is read from the field, so it follows the initial value in
  // PatternOptions.
  plan->add_option("--param", o->param, "With FILE: the clock's parameter byte")->capture_default_str();
  plan->add_option("--vcd", o->vcd, "With FILE: write the waveform of one pass to this VCD file");

  auto *clock = commands.Add("clock", "Set the generator's clock on a board", on(PatternClock), pattern);
  Commands::AddId(clock, o->id);
  clock->add_option("MODE", o->mode, "Mode (0, or nonzero)")->required();
  clock->add_option("TYPE", o->type, "Type, 0 to 5")->required();
  clock->add_option("PERIOD", o->period, "Period, 0 to 65535")->required();
  clock->add_option("--param", o->param, "The parameter byte")->capture_default_str();

  auto *load =
      commands.Add("load", "Load a file of pattern bytes into the board, from address 0", on(PatternLoad), pattern);
  Commands::AddId(load, o->id);
  load->add_option("FILE", o->file, "File of at most 65535 bytes, or - for standard input")->required();
  load->add_option("--clock", o->loadClock, "Set the clock first: MODE,TYPE,PERIOD")->expected(3)->delimiter(',');
  load->add_option("--param", o->param, "The clock's parameter byte, with --clock")->capture_default_str();
  load->add_option("--run", o->loadRun, "Then start the generator: WORD1,WORD2,WORD3")->expected(3)->delimiter(',');

  auto *run = commands.Add("run", "Start the generator", on(PatternRun), pattern);
  Commands::AddId(run, o->id);
  run->add_option("WORD", o->words, "The three 16-bit words of the start request")->required()->expected(3);

  Commands::AddId(commands.Add("stop", "Stop the generator", on(PatternStop), pattern), o->id);
  Commands::AddId(
      commands.Add("status", "The generator's state, from the link's status lines", on(PatternStatus), pattern), o->id);
  Commands::AddId(commands.Add("clear", "Clear the generator's state", on(PatternClear), pattern), o->id);
}

}  // namespace halvexctl

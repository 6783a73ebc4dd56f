// watch: polls input pins and caught bits, and prints each change with its
// time, until Ctrl-C or --count polls.
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

#include "ports.h"

namespace halvexctl {
namespace {

// Polls the chosen ports of one board at a steady pace and prints every value that differs from
// the poll before, as a text line or as one JSON object per line. Watch checks its arguments,
// opens the board and installs a SIGINT handler; then Poll refreshes each port and a local
// function reports the differences. The handler only raises this flag, which the loop and its wait
// both test, so Ctrl-C leaves by the normal path and still gets a summary. The earlier handler is
// put back after the loop, also when an exception ends it.
volatile sig_atomic_t interrupted = 0;
// A signal can arrive in the middle of any code, so nothing is done here but setting the flag;
// printing or locking would not be allowed.
void OnInterrupt(int) { interrupted = 1; }

struct WatchOptions {
  std::string id;
  std::vector<std::string> ports;
  // The numbers are kept as text, so that Watch can parse them with its own limits and error
  // messages.
  std::string rate = "10";
  std::string count = "0";
};

struct Watched {
  std::string name;  // "main", "a", "b"
  // The values of the latest poll. Watch copies them before the next one overwrites them.
  unsigned pins = 0, caught = 0;
  int width = 8;
};

// Replaces both values of the port. The name must be one that Watch gives out, since anything but
// "main" and "a" is read as port b.
void Poll(halvex::Board &board, Watched &port) {
  if (port.name == "main") {
    const auto pins = board.read();
    const auto level = board.read_level();
    // The first byte is the low one: 0x34 and 0x12 become 0x1234, so bits 8 to 15 belong to the
    // second byte.
    port.pins = pins[0] | unsigned{pins[1]} << 8;
    port.caught = level[0] | unsigned{level[1]} << 8;
  } else if (port.name == "a") {
    port.pins = board.read_a();
    port.caught = board.read_level_a()[0];
  } else {
    port.pins = board.read_b();
    port.caught = board.read_level_b()[0];
  }
}

// The local time of day for a person; with utc, the date and time for JSON.
std::string Clock(std::chrono::system_clock::time_point when, bool utc = false) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  utc ? gmtime_r(&seconds, &local) : localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &local);
  // The broken-down time has whole seconds only, so the microseconds come from the time point
  // itself: 2.5 s after the epoch leaves 500000.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() % 1000000;
  char full[48];
  std::snprintf(full, sizeof full, "%s.%06lld%s", text, static_cast<long long>(us), utc ? "Z" : "");
  return full;
}

// Gives the numbers of the set bits, so 0x0005 becomes "0,2". Sixteen bits cover the widest port
// watched.
std::string BitList(unsigned bits) {
  std::string list;
  for (int bit = 0; bit < 16; ++bit) {
    if (bits >> bit & 1u) list += (list.empty() ? "" : ",") + std::to_string(bit);
  }
  return list;
}

int Watch(const WatchOptions &args, Session &session, Output &out) {
  const int id = ParseId(args.id);
  const double rate = static_cast<double>(ParseNumber("--rate", args.rate, 1000));
  // ParseNumber is given only the upper limit. Zero is refused here because the period is worked
  // out as 1 / rate.
  if (rate == 0) throw CLI::ValidationError("--rate", "'0' is out of range: 1 to 1000");
  const unsigned long count = ParseNumber("--count", args.count, 100000000);
  std::vector<Watched> ports;
  // A port named twice is polled and reported twice, as duplicates are not removed.
  for (const auto &text : args.ports.empty() ? std::vector<std::string>{"main", "a", "b"} : args.ports) {
    const PortArg port = ParsePort(text);
    if (port.port == PortName::Twelve) throw CLI::ValidationError("PORTS", "watch takes main, a and b");
    Watched w;
    w.name = port.port == PortName::Main ? "main" : port.port == PortName::A ? "a" : "b";
    w.width = port.port == PortName::Main ? 16 : 8;
    ports.push_back(w);
  }
  // The board is opened only after all arguments have passed, so a wrong one is reported without
  // touching the device.
  halvex::Board &board = session.Open(id);

  struct sigaction action {
  }, previous{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Cleared before the handler goes in, so that an earlier interrupt does not end this run at
  // once.
  interrupted = 0;
  sigaction(SIGINT, &action, &previous);

  // A rate of 10 gives a period of 100 ms.
  const auto period =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  unsigned long polls = 0, changes = 0;
  auto lastPoll = start;
  auto report = [&](const Watched &port, const char *what, unsigned was, unsigned now, bool first) {
    // The time shown comes from the system clock, but elapsed time and pacing use the steady
    // clock, which a change of the system time does not move.
    const auto when = std::chrono::system_clock::now();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out.json) {
      Json event = Json::object();
      event["time"] = Clock(when, true);
      event["elapsed"] = Rounded(elapsed);
      event["port"] = port.name;
      event["what"] = what;
      event["value"] = now;
      event["was"] = first ? Json(nullptr) : Json(was);
      Json rose = Json::array(), fell = Json::array();
      for (int bit = 0; bit < port.width; ++bit) {
        // On the first report there is no earlier value, so both lists stay empty and "was" is
        // null.
        if (!first && (now >> bit & 1u) && !(was >> bit & 1u)) rose.push_back(bit);
        if (!first && !(now >> bit & 1u) && (was >> bit & 1u)) fell.push_back(bit);
      }
      event["rose"] = std::move(rose);
      event["fell"] = std::move(fell);
      std::cout << Dump(event) << "\n";
    } else {
      const int digits = port.width == 16 ? 4 : 2;
      std::string line = Clock(when) + " " + port.name + " " + what + " " + Hex(now, digits);
      if (!first) {
        line += " (was " + Hex(was, digits);
        // From 05 to 06 the first mask is 02 and the second 01, which prints "rose 1, fell 0".
        const std::string up = BitList(now & ~was), down = BitList(was & ~now);
        if (!up.empty()) line += ", rose " + up;
        if (!down.empty()) line += ", fell " + down;
        line += ")";
      }
      std::cout << line << "\n";
    }
    // Flushed for each event, so that a program reading from a pipe sees it at once.
    std::cout.flush();
  };
  try {
    while (!interrupted && (count == 0 || polls < count)) {
      lastPoll = std::chrono::steady_clock::now();
      for (auto &port : ports) {
        const Watched before = port;
        Poll(board, port);
        // The first poll prints both values as a starting point, and neither counts as a change.
        if (polls == 0) {
          report(port, "pins", 0, port.pins, true);
          report(port, "caught", 0, port.caught, true);
          continue;
        }
        if (port.pins != before.pins) {
          report(port, "pins", before.pins, port.pins, false);
          ++changes;
        }
        if (port.caught != before.caught) {
          report(port, "caught", before.caught, port.caught, false);
          ++changes;
        }
      }
      ++polls;
      // The next time follows from the schedule and not from the end of the poll: at 100 ms a poll
      // that took 30 ms leaves 70 ms to wait, and the delays do not add up.
      next += period;
      const auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;  // behind: poll again at once, without catching up in a burst
      // The count is tested here too, so the run ends right after its last poll without waiting
      // out the period.
      while (!interrupted && std::chrono::steady_clock::now() < next && (count == 0 || polls < count)) {
        // The wait is cut into pieces of at most 50 ms, because a sleep may carry on after a
        // signal; at one poll a second Ctrl-C would otherwise go unnoticed for up to a second.
        std::this_thread::sleep_until(std::min(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
      }
    }
  } catch (...) {
    sigaction(SIGINT, &previous, nullptr);
    throw;
  }
  sigaction(SIGINT, &previous, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // From the first poll's start to the last's: the rate the polls kept.
  const double span = std::chrono::duration<double>(lastPoll - start).count();
  // The starts of n polls enclose n - 1 periods: 11 polls whose first and last starts are 1 s
  // apart make 10 a second. A single poll has no period and gives 0.
  const double reached = polls > 1 && span > 0 ? static_cast<double>(polls - 1) / span : 0;
  out.result["id"] = id;
  out.result["polls"] = polls;
  out.result["changes"] = changes;
  out.result["seconds"] = Rounded(seconds);
  out.result["rate_asked"] = Rounded(rate);
  out.result["rate_reached"] = Rounded(reached);
  out.result["interrupted"] = interrupted != 0;
  char line[160];
  std::snprintf(line, sizeof line, "%lu polls in %.2f s, %lu changes; %.1f polls a second reached of the %.0f asked%s",
                polls, seconds, changes, reached, rate, interrupted ? " (stopped by Ctrl-C)" : "");
  out.Line(line);
  // Wrapping the totals in "summary" lets a reader tell this object from the events printed before
  // it.
  if (out.json) out.result = Json::object({{"summary", out.result}});
  return kExitOk;
}

}  // namespace

void AddWatchCommands(Commands &commands) {
  auto o = commands.Keep<WatchOptions>();
  auto *watch = commands.Add("watch", "Poll input pins and caught bits; print each change with its time, until Ctrl-C",
                             [o](Session &s, Output &out) { return Watch(*o, s, out); });
  Commands::AddId(watch, o->id);
  watch->add_option("PORTS", o->ports, "main, a, b (all three unless named)");
  watch->add_option("--rate,-r", o->rate, "Polls a second; each poll of a port is two exchanges")
      ->capture_default_str();
  watch->add_option("--count,-n", o->count, "Stop after this many polls (0: until Ctrl-C)")->capture_default_str();
}

}  // namespace halvexctl

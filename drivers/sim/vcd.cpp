/*
 * Turns the state of the simulated boards into a value change dump. AddBoard lays out a board's
 * one-bit signals, and Sample compares each with the value last written, so that only differences
 * reach the file. The header waits for the first Sample because it declares the signals known by
 * then; a board added later would have no declaration. Boards are borrowed pointers and must stay
 * alive for as long as sampling goes on.
 */
#include "vcd.h"

#include <cerrno>
#include <cstring>

namespace halvex::sim {
namespace {

// The ports as the signal names give them: main pair low and high, A, B.
constexpr char kPortLetter[kPortCount] = {'L', 'H', 'A', 'B'};

// VCD identifiers: printable ASCII from '%' to '~' (no '$', which some
// readers take for a keyword), as many characters as needed.
std::string Identifier(std::size_t n) {
  // Base 90, lowest digit first: 0 gives "%", 89 gives "~" and 90 gives "%&". The loop tests at
  // its end so that 0 still gets a character.
  std::string id;
  do {
    id += static_cast<char>('%' + n % 90);
    n /= 90;
  } while (n != 0);
  return id;
}

}  // namespace

PinRecorder::~PinRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PinRecorder::Open(const std::string &path, std::string &error) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

void PinRecorder::AddBoard(const BoardModel *board) {
  boards_.push_back(board);
  for (std::size_t p = 0; p < kPortCount; ++p) {
    for (uint8_t bit = 0; bit < 8; ++bit) {
      // The identifier comes from the signal's index in signals_, which keeps it unique across
      // boards.
      signals_.push_back({board, Signal::kPin, static_cast<Port>(p), bit, Identifier(signals_.size())});
    }
  }
  for (std::size_t p = 0; p < kPortCount; ++p) {
    for (uint8_t bit = 0; bit < 8; ++bit) {
      signals_.push_back({board, Signal::kDirection, static_cast<Port>(p), bit, Identifier(signals_.size())});
    }
  }
  for (const auto kind : {Signal::kRunning, Signal::kDone, Signal::kStopped}) {
    // Value ignores port and bit for these kinds, but Header looks up a port letter for every
    // signal, so the port must be a valid one.
    signals_.push_back({board, kind, Port::B, 0, Identifier(signals_.size())});
  }
}

int PinRecorder::Value(const Signal &s) const {
  switch (s.kind) {
    case Signal::kPin: return s.board->Pins(s.port) >> s.bit & 1;
    case Signal::kDirection: return s.board->Direction(s.port) >> s.bit & 1;
    case Signal::kRunning: return s.board->State() == GeneratorState::Running;
    case Signal::kDone: return s.board->State() == GeneratorState::Done;
    case Signal::kStopped: return s.board->State() == GeneratorState::Stopped;
  }
  return 0;
}

void PinRecorder::Header() {
  headerDone_ = true;
  std::fprintf(file_,
               "$version halvex simulator $end\n"
               "$comment one bit a signal: bN_P0..7 the pins of port P (L, H: the main pair's low and high port;"
               " A; B) of board N, bN_P0_dir..bN_P7_dir their directions (1: output), bN_pg_running, bN_pg_done,"
               " bN_pg_stopped the pattern generator's state $end\n"
               "$timescale 1 us $end\n"
               "$scope module halvex $end\n");
  const BoardModel *open = nullptr;
  for (const Signal &s : signals_) {
    // Relies on AddBoard appending a board's signals in one run; interleaved boards would open the
    // same scope repeatedly.
    if (s.board != open) {
      if (open != nullptr) std::fprintf(file_, "$upscope $end\n");
      open = s.board;
      std::fprintf(file_, "$scope module board%u $end\n", s.board->config().deviceId);
    }
    const unsigned id = s.board->config().deviceId;
    const char port = kPortLetter[static_cast<std::size_t>(s.port)];
    switch (s.kind) {
      case Signal::kPin: std::fprintf(file_, "$var wire 1 %s b%u_%c%u $end\n", s.id.c_str(), id, port, s.bit); break;
      case Signal::kDirection:
        std::fprintf(file_, "$var wire 1 %s b%u_%c%u_dir $end\n", s.id.c_str(), id, port, s.bit);
        break;
      case Signal::kRunning: std::fprintf(file_, "$var wire 1 %s b%u_pg_running $end\n", s.id.c_str(), id); break;
      case Signal::kDone: std::fprintf(file_, "$var wire 1 %s b%u_pg_done $end\n", s.id.c_str(), id); break;
      case Signal::kStopped: std::fprintf(file_, "$var wire 1 %s b%u_pg_stopped $end\n", s.id.c_str(), id); break;
    }
  }
  if (open != nullptr) std::fprintf(file_, "$upscope $end\n");
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n");
}

void PinRecorder::Time(uint64_t timeUs) {
  // Stamps must only rise, and changes at an equal time join the stamp already there. timeWritten_
  // lets a first stamp of 0 through although lastTime_ starts at 0.
  if (timeWritten_ && timeUs <= lastTime_) return;
  std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(timeUs));
  lastTime_ = timeUs;
  timeWritten_ = true;
}

void PinRecorder::Sample(uint64_t timeUs) {
  if (file_ == nullptr) return;
  if (!headerDone_) Header();
  bool changed = false;
  for (Signal &s : signals_) {
    const int v = Value(s);
    if (v == s.last) continue;
    // The stamp precedes the first change only, so a sample without changes writes nothing.
    if (!changed) Time(timeUs);
    changed = true;
    std::fprintf(file_, "%d%s\n", v, s.id.c_str());
    s.last = v;
  }
  if (changed) std::fflush(file_);
}

void PinRecorder::Mark(uint64_t timeUs) {
  if (file_ == nullptr) return;
  // Changes go first, under their own stamp; Time then adds one only if Sample wrote none for this
  // time.
  Sample(timeUs);
  Time(timeUs);
  std::fflush(file_);
}

uint64_t PinRecorder::UntilNextStep() const {
  // Stays at the maximum without boards. The bus advances by at most this much at a time, so it
  // makes headway only while each board reports more than 0.
  uint64_t next = UINT64_MAX;
  for (const BoardModel *b : boards_) {
    const uint64_t us = b->UntilNextStep();
    if (us < next) next = us;
  }
  return next;
}

}  // namespace halvex::sim

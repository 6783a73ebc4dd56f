/*
 * Plays a pattern on a simulated board and records the pins as it runs. The requests go out as raw
 * bytes in a fixed order: port B's direction, the clock, the pattern in chunks, then the start.
 * After that the simulated time is moved on from step to step, with the recorder sampling after
 * each move, until the board leaves its running state. The board and recorder are local to the
 * call, so runs share no state.
 */
#include "pattern_waveform.h"

#include <CLI/CLI.hpp>

#include "board_model.h"
#include "device/link.h"
#include "pattern/clock.h"
#include "vcd.h"

namespace halvexctl {
namespace {

using halvex::sim::BoardModel;

// One request to the board; its reply is taken and dropped.
void Send(BoardModel &board, const std::vector<std::uint8_t> &request) {
  board.Receive(request.data(), request.size());
  std::uint8_t reply[64];
  while (board.TakeReply(reply, sizeof reply) != 0) {
  }
}

std::uint8_t Low(unsigned v) { return static_cast<std::uint8_t>(v); }
std::uint8_t High(unsigned v) { return static_cast<std::uint8_t>(v >> 8); }

}  // namespace

Waveform WritePatternWaveform(const std::vector<std::uint8_t> &pattern, std::uint16_t mode, std::uint16_t param,
                              std::uint16_t type, std::uint16_t period, const std::string &vcdPath) {
  BoardModel board{halvex::sim::BoardConfig{}};
  halvex::sim::PinRecorder recorder;
  std::string error;
  // Opened before any request is sent, so an unwritable path ends the call before anything is
  // simulated.
  if (!recorder.Open(vcdPath, error)) throw CLI::ValidationError("--vcd", "cannot write '" + vcdPath + "': " + error);
  recorder.AddBoard(&board);

  // The requests the library sends for DioSetDirB(0xFF), DioPGOutParam,
  // DioPGSetData and DioPGOut(0, steps, 1): docs/simulator.md.
  Send(board, {'V', 0xFF});
  const auto clock = halvex::pattern::EncodeClock(mode, type, period);
  Send(board, {'_', 0x00, 0x01, 0x00, 0x00, Low(mode), Low(param), Low(type), clock.stepCode, Low(clock.loopCount),
               High(clock.loopCount)});
  // The last chunk carries what is left, and an empty pattern sends none. Bytes 3 and 4 hold the
  // offset, low byte first: 0x0140 goes out as 0x40, 0x01.
  for (std::size_t offset = 0; offset < pattern.size(); offset += halvex::kUploadChunkBytes) {
    const std::size_t n = std::min<std::size_t>(halvex::kUploadChunkBytes, pattern.size() - offset);
    std::vector<std::uint8_t> chunk = {
        0x60, 0x00, 0x00, Low(unsigned(offset)), High(unsigned(offset)), 0x00, static_cast<std::uint8_t>(n), 0x00};
    chunk.insert(chunk.end(), pattern.begin() + static_cast<std::ptrdiff_t>(offset),
                 pattern.begin() + static_cast<std::ptrdiff_t>(offset + n));
    Send(board, chunk);
  }
  const auto steps = static_cast<unsigned>(pattern.size());
  Send(board, {'b', 0x01, 0x00, 0x00, Low(steps), High(steps), 0x01, 0x00});

  Waveform w;
  w.steps = steps;
  w.periodUs = board.StepTimeUs();
  recorder.Sample(0);
  while (board.State() == halvex::sim::GeneratorState::Running) {
    // Time moves by exactly the wait to the next step, so samples fall on step boundaries and
    // lengthUs is the sum of those waits.
    const std::uint64_t next = board.UntilNextStep();
    board.Advance(next);
    w.lengthUs += next;
    recorder.Sample(w.lengthUs);
  }
  // One more step's time, so that a reader shows the last byte held.
  recorder.Mark(w.lengthUs + w.periodUs);
  return w;
}

}  // namespace halvexctl

// What the simulated boards' pins did, as a Value Change Dump (IEEE 1364),
// for GTKWave, PulseView or sigrok-cli. Every signal is one bit, so that
// every reader takes every signal; docs/simulator.md names them. Time is the
// bus's time in microseconds, virtual or real as the bus runs.
#ifndef HALVEX_SIM_VCD_H
#define HALVEX_SIM_VCD_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board_model.h"

namespace halvex::sim {

class PinRecorder {
 public:
  PinRecorder() = default;
  PinRecorder(const PinRecorder &) = delete;
  PinRecorder &operator=(const PinRecorder &) = delete;
  ~PinRecorder();

  // Creates the file; false with the reason in `error`.
  bool Open(const std::string &path, std::string &error);
  // Every board to record, before the first Sample.
  void AddBoard(const BoardModel *board);
  // Writes what changed since the last sample as happening at timeUs; the
  // first sample writes every signal.
  void Sample(uint64_t timeUs);
  // Marks the time without a change, so that readers show the last values
  // up to it; written through like every sample.
  void Mark(uint64_t timeUs);

  // The microseconds until some board's pattern generator takes its next
  // step, or UINT64_MAX: how far the bus may move before sampling again.
  uint64_t UntilNextStep() const;

 private:
  struct Signal {
    const BoardModel *board;
    enum Kind : uint8_t { kPin, kDirection, kRunning, kDone, kStopped } kind;
    Port port;
    uint8_t bit;
    std::string id;
    int last = -1;  // nothing written yet
  };
  int Value(const Signal &s) const;
  void Header();
  void Time(uint64_t timeUs);

  std::FILE *file_ = nullptr;
  std::vector<const BoardModel *> boards_;
  std::vector<Signal> signals_;
  bool headerDone_ = false;
  uint64_t lastTime_ = 0;
  bool timeWritten_ = false;
};

}  // namespace halvex::sim

#endif  // HALVEX_SIM_VCD_H

// One simulated board's firmware: it takes request bytes from the host,
// answers them, and keeps the ports, the pattern generator and its memories.
// It knows nothing of buses, handles or drivers, so any driver's tests can put
// it behind their own link. docs/simulator.md tells what every request does.
#ifndef HALVEX_SIM_BOARD_MODEL_H
#define HALVEX_SIM_BOARD_MODEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvex::sim {

struct BoardConfig {  // what a board is born with
  uint8_t deviceId = 0;
  uint8_t idByte2 = 0x01;
  uint32_t firmwareVersion = 0x01020003;  // sent most significant byte first
  std::string serial = "HXSIM000";
};

// The four byte-wide ports: the main pair's low and high port, A and B.
enum class Port : uint8_t { MainLow = 0, MainHigh = 1, A = 2, B = 3 };
inline constexpr std::size_t kPortCount = 4;

enum class GeneratorState : uint8_t { Idle = 0, Running = 1, Done = 2, Stopped = 3 };

// What `b` answers: 0x80 when the run starts, another byte when it cannot.
inline constexpr uint8_t kRunStarted = 0x80;
inline constexpr uint8_t kRunNoPattern = 0x81;  // nothing loaded since power-on or reset
inline constexpr uint8_t kRunNoClock = 0x82;    // `_` not received since power-on or reset
inline constexpr uint8_t kRunBusy = 0x83;       // a run is going on: stop it first
inline constexpr uint8_t kRunBadRange = 0x84;   // the steps asked for lie outside the pattern memory

// The bytes of one request must follow each other without a pause longer
// than this; a request still incomplete after it is dropped unanswered. An
// option request with a sub-command the model has no fixed length for is
// complete when this pause has passed (see docs/simulator.md).
inline constexpr uint64_t kRequestGapUs = 10'000;

inline constexpr std::size_t kPatternMemoryBytes = 65536;
inline constexpr std::size_t kReplyCapacity = 4096;  // reply bytes beyond this are lost

// The clock parameters as `_` stored them, and the step time they give.
struct ClockParams {
  bool set = false;
  uint8_t mode = 0, param = 0, type = 0, stepCode = 0;
  uint16_t loopCount = 0;
};

// A run as `b` started it.
struct RunParams {
  uint16_t start = 0;   // first pattern address
  uint32_t steps = 0;   // pattern bytes per pass
  uint16_t passes = 0;  // 0: until stopped
};

class BoardModel {
 public:
  explicit BoardModel(BoardConfig config);
  const BoardConfig &config() const;
  // Bytes from the host, in any split; complete requests are parsed and
  // their replies queued. A request the model cannot parse is not answered.
  void Receive(const uint8_t *bytes, std::size_t n);
  std::size_t Pending() const;                           // reply bytes waiting
  std::size_t TakeReply(uint8_t *out, std::size_t max);  // up to max waiting bytes
  // Modem-status bits (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80) in the low
  // byte: CTS always; DSR while a run goes on, RI when it has finished, DCD
  // when it was stopped.
  uint32_t ModemStatus() const;
  // The virtual clock the pattern generator runs on; also ends requests
  // left incomplete for kRequestGapUs.
  void Advance(uint64_t microseconds);

  // Faults: the replies to the next n requests parsed are not sent (the
  // requests still take effect).
  void DropReplies(uint32_t n);
  // The power-on state, as after `B`; the external input pins stay.
  void PowerOn();

  // Views for tests and tools.
  uint8_t Direction(Port port) const { return ports_[Index(port)].direction; }
  uint8_t Latch(Port port) const { return ports_[Index(port)].latch; }
  uint8_t Inputs(Port port) const { return ports_[Index(port)].inputs; }
  // What a read of the port returns: the latch where a pin is an output,
  // the external input elsewhere.
  uint8_t Pins(Port port) const;
  // The level the pins outside the board hold where a pin is an input.
  void SetInputs(Port port, uint8_t value);
  uint8_t LevelEnable(Port port) const { return ports_[Index(port)].levelEnable; }
  uint8_t LevelTarget(Port port) const { return ports_[Index(port)].levelTarget; }
  uint8_t LevelCaught(Port port) const { return ports_[Index(port)].levelCaught; }
  uint8_t LevelSticky(Port port) const { return ports_[Index(port)].levelSticky; }

  const std::array<uint8_t, kPatternMemoryBytes> &PatternMemory() const { return pattern_; }
  uint32_t PatternLoadedEnd() const { return loadedEnd_; }  // highest address written + 1, 0 if none
  const ClockParams &Clock() const { return clock_; }
  const RunParams &Run() const { return run_; }
  GeneratorState State() const { return state_; }
  // Microseconds per step from the stored clock parameters.
  uint64_t StepTimeUs() const;
  // Microseconds until a running generator takes its next step (or ends the
  // run); UINT64_MAX when it is not running.
  uint64_t UntilNextStep() const;
  // Pattern address that the generator outputs now (the last one when done).
  uint16_t CurrentStepAddress() const;
  uint8_t StatusByte() const { return statusByte_; }
  const std::array<uint8_t, 7> &BootText() const { return bootText_; }
  uint32_t BootRequests() const { return bootRequests_; }
  std::array<uint8_t, 32> Registers() const;
  uint8_t IoByte(uint8_t address) const;
  uint64_t RequestsParsed() const { return requestsParsed_; }
  uint64_t RequestsDropped() const { return requestsDropped_; }  // incomplete or unparseable

 private:
  struct PortState {
    uint8_t direction = 0, latch = 0, inputs = 0;
    uint8_t levelEnable = 0, levelTarget = 0, levelCaught = 0, levelSticky = 0xFF;
  };
  static std::size_t Index(Port port) { return static_cast<std::size_t>(port); }
  PortState &port(Port p) { return ports_[Index(p)]; }

  // Length of the request in buf_ so far, 0 while it cannot be told yet, or
  // kUnparseable.
  std::size_t RequestLength() const;
  void Execute();
  void EndGap();
  void Reply(const uint8_t *bytes, std::size_t n);
  void Reply(uint8_t byte) { Reply(&byte, 1); }
  void UpdateLevels();
  void UpdateGenerator();
  uint8_t StartRun(uint16_t start, uint16_t steps, uint16_t passes);

  BoardConfig config_;
  std::array<PortState, kPortCount> ports_{};

  // The request being received.
  std::array<uint8_t, 24> buf_{};
  std::size_t bufLen_ = 0;
  bool discarding_ = false;  // skipping bytes until the host pauses
  uint64_t quietUs_ = 0;     // time since the last byte from the host

  // Replies waiting, as a ring.
  std::array<uint8_t, kReplyCapacity> replies_{};
  std::size_t replyHead_ = 0, replyCount_ = 0;
  uint32_t dropReplies_ = 0;
  bool dropThis_ = false;

  std::array<uint8_t, kPatternMemoryBytes> pattern_{};
  uint32_t loadedEnd_ = 0;
  ClockParams clock_;
  RunParams run_;
  GeneratorState state_ = GeneratorState::Idle;
  uint64_t runElapsedUs_ = 0;
  uint64_t runStepUs_ = 1;  // the step time taken when the run started
  uint8_t lastRunReply_ = 0;
  uint8_t statusByte_ = 0;
  std::array<uint8_t, 7> bootText_{};
  uint32_t bootRequests_ = 0;
  uint64_t requestsParsed_ = 0;
  uint64_t requestsDropped_ = 0;
};

}  // namespace halvex::sim

#endif  // HALVEX_SIM_BOARD_MODEL_H

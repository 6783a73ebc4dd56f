// The simulated board's firmware. docs/simulator.md is its manual.
#include "board_model.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "device/link.h"
#include "pattern/clock.h"

namespace halvex::sim {
namespace {

// Simulates a board that is driven by two things: bytes from the host and simulated time. Receive
// gathers bytes in one buffer and runs Execute as soon as a request has its full length; Advance
// moves time, which ends requests that have no fixed length and steps the pattern generator.
// Execute changes ports, pattern memory or the run, and queues its answer in a ring that TakeReply
// empties. Caught levels are stored, not computed on reading, so code that changes a pin or a
// level setting must call UpdateLevels afterwards.
constexpr std::size_t kNeedMore = 0;
constexpr std::size_t kUnparseable = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMaxOptionRequest = 16;  // the letter and up to 15 bytes

constexpr uint8_t kOption = 'D';
constexpr uint8_t kUpload = 0x60;

// Request length of each command letter that has a fixed one (0: none).
constexpr std::size_t FixedLength(uint8_t letter) {
  // The option and upload letters are absent here on purpose of length: they yield 0, and
  // RequestLength then works their length out from later bytes.
  switch (letter) {
    case '@':
    case 'A':
    case 'B':
    case 'G':
    case 'H':
    case 'L':
    case 'O':
    case 'P':
    case 'T':
    case 'W':
    case 'X':
    case '\\':
    case 'g':
    case 'h': return 1;
    case 'N':
    case 'Q':
    case 'U':
    case 'V':
    case 'Y':
    case ']':
    case '{': return 2;
    case 'C':
    case 'F':
    case 'I':
    case 'M':
    case 'R':
    case 'S':
    case 'Z':
    case '[': return 3;
    case 'J':
    case 'K': return 5;
    case 'b': return 8;
    case '_': return 11;
    default: return 0;
  }
}

// Option sub-commands with a fixed request length, the letter included.
constexpr std::size_t OptionLength(uint8_t sub) {
  // A sub-command that yields 0 has no length of its own, so its request runs until the host
  // pauses.
  switch (sub) {
    case 'x': return 5;
    case 'y':
    case 'z': return 3;
    case '}': return 9;
    default: return 0;
  }
}

constexpr uint16_t Word(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }
constexpr uint8_t Low(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
constexpr uint8_t High(uint32_t v) { return static_cast<uint8_t>(v >> 8 & 0xFF); }

}  // namespace

BoardModel::BoardModel(BoardConfig config) : config_(std::move(config)) {}

const BoardConfig &BoardModel::config() const { return config_; }

// Replies already queued, the request buffer and the count of replies to drop are left alone, so
// the reset request can still be answered after this returns.
void BoardModel::PowerOn() {
  for (PortState &p : ports_) {
    // The inputs are driven from outside the board, so they outlast a reset that clears everything
    // else in the port.
    const uint8_t inputs = p.inputs;
    p = PortState{};
    p.inputs = inputs;
  }
  pattern_.fill(0);
  loadedEnd_ = 0;
  clock_ = ClockParams{};
  run_ = RunParams{};
  state_ = GeneratorState::Idle;
  runElapsedUs_ = 0;
  // The step time is a divisor in CurrentStepAddress and UntilNextStep, so it must not be 0 even
  // before the first run.
  runStepUs_ = 1;
  lastRunReply_ = 0;
  statusByte_ = 0;
  bootText_.fill(0);
  bootRequests_ = 0;
  UpdateLevels();
}

void BoardModel::SetInputs(Port p, uint8_t value) {
  port(p).inputs = value;
  UpdateLevels();
}

uint8_t BoardModel::Pins(Port p) const {
  const PortState &s = ports_[Index(p)];
  // Output bits show the latch and input bits the outside signal. With latch 0xF0, direction 0x3C
  // and inputs 0x0F, the outputs give 0x30 and the inputs 0x03, so the pins read 0x33.
  return static_cast<uint8_t>((s.latch & s.direction) | (s.inputs & ~s.direction));
}

// Counts add up across calls. Execute uses one up per executed request, even for a request that
// has no answer, and the request still takes effect.
void BoardModel::DropReplies(uint32_t n) { dropReplies_ += n; }

// ---- Receiving requests ---------------------------------------------------

std::size_t BoardModel::RequestLength() const {
  // Called after each byte, so it must cope with a partial request; the buffer holds at least the
  // letter.
  const uint8_t letter = buf_[0];
  if (const std::size_t fixed = FixedLength(letter); fixed != 0) return fixed;
  if (letter == kUpload) {
    // The data count is the seventh byte, so the length is unknown before that. A count of 0 or
    // one above the chunk size makes the whole request unparseable.
    if (bufLen_ < 7) return kNeedMore;
    const uint8_t n = buf_[6];
    return n >= 1 && n <= kUploadChunkBytes ? kUploadHeaderBytes + n : kUnparseable;
  }
  if (letter == kOption) {
    if (bufLen_ < 2) return kNeedMore;
    if (const std::size_t fixed = OptionLength(buf_[1]); fixed != 0) return fixed;
    // Up to 16 bytes the request may still go on; the 17th byte makes it unparseable.
    return bufLen_ > kMaxOptionRequest ? kUnparseable : kNeedMore;  // ends with the pause
  }
  return kUnparseable;
}

void BoardModel::Receive(const uint8_t *bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes being discarded restart the pause too, so discarding ends only after the host has been
    // quiet for the whole gap.
    quietUs_ = 0;
    if (discarding_) continue;
    buf_[bufLen_++] = bytes[i];
    const std::size_t length = RequestLength();
    if (length == kUnparseable) {
      // Nothing is answered, and the rest of what the host sends before it
      // pauses is not taken for requests.
      discarding_ = true;
      bufLen_ = 0;
      ++requestsDropped_;
    } else if (length != kNeedMore && bufLen_ == length) {
      Execute();
      // Cleared only after Execute, which reads the request's length from it. Further bytes in the
      // same call then begin a new request.
      bufLen_ = 0;
    }
  }
}

void BoardModel::EndGap() {
  discarding_ = false;
  if (bufLen_ == 0) return;
  // An option request without a sub-command of fixed length ends here; any
  // other request still incomplete is dropped.
  if (buf_[0] == kOption && (bufLen_ == 1 || OptionLength(buf_[1]) == 0)) {
    // A lone option letter gets here as well. One with a fixed-length sub-command, say 'x' with
    // too few bytes, is dropped instead.
    Execute();
  } else {
    ++requestsDropped_;
  }
  bufLen_ = 0;
}

void BoardModel::Advance(uint64_t microseconds) {
  if (bufLen_ != 0 || discarding_) {
    // The sum stops at the gap length. Comparing with what remains of the gap, not with the sum,
    // keeps a very large time step from overflowing.
    quietUs_ = microseconds >= kRequestGapUs - quietUs_ ? kRequestGapUs : quietUs_ + microseconds;
    if (quietUs_ >= kRequestGapUs) EndGap();
  }
  // This comes after the gap check, so an option request ended by the pause sees the generator as
  // it was before this time step.
  if (state_ == GeneratorState::Running) {
    runElapsedUs_ += microseconds;
    UpdateGenerator();
  }
}

// ---- Replies --------------------------------------------------------------

void BoardModel::Reply(const uint8_t *bytes, std::size_t n) {
  // Set by Execute for the request being run, so an answer is suppressed as a whole.
  if (dropThis_) return;
  // When the ring is full the rest of the answer is lost; bytes queued earlier are never
  // overwritten.
  for (std::size_t i = 0; i < n && replyCount_ < kReplyCapacity; ++i) {
    replies_[(replyHead_ + replyCount_) % kReplyCapacity] = bytes[i];
    ++replyCount_;
  }
}

std::size_t BoardModel::Pending() const { return replyCount_; }

std::size_t BoardModel::TakeReply(uint8_t *out, std::size_t max) {
  // Taking fewer bytes than are queued leaves the rest in order for the next call.
  const std::size_t n = std::min(max, replyCount_);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = replies_[replyHead_];
    replyHead_ = (replyHead_ + 1) % kReplyCapacity;
  }
  replyCount_ -= n;
  return n;
}

// ---- Ports and levels -----------------------------------------------------

void BoardModel::UpdateLevels() {
  for (std::size_t i = 0; i < kPortCount; ++i) {
    PortState &s = ports_[i];
    // A bit is at its level when pin and target agree and it is enabled. Pins 0x05, target 0x01
    // and enable 0x07 give 0x03.
    const uint8_t atLevel = static_cast<uint8_t>(~(Pins(static_cast<Port>(i)) ^ s.levelTarget) & s.levelEnable);
    // Sticky bits stay caught after the level has gone, the others follow the pins, and disabling
    // a bit clears it even if it is sticky.
    s.levelCaught = static_cast<uint8_t>(((s.levelCaught & s.levelSticky) | atLevel) & s.levelEnable);
  }
}

// ---- Pattern generator ----------------------------------------------------

uint64_t BoardModel::StepTimeUs() const {
  const uint32_t period = pattern::DecodeClock(clock_.mode, clock_.type, {clock_.stepCode, clock_.loopCount});
  // A period of 0 becomes 1 because callers divide by the result.
  return period == 0 ? 1 : period;
}

uint64_t BoardModel::UntilNextStep() const {
  if (state_ != GeneratorState::Running) return UINT64_MAX;
  // The result runs from 1 to a full step. With a 100 us step, 250 us elapsed gives 50, and
  // exactly 200 us gives 100.
  return runStepUs_ - runElapsedUs_ % runStepUs_;
}

uint16_t BoardModel::CurrentStepAddress() const {
  // Without a run there are no steps, and the remainder below would divide by zero.
  if (run_.steps == 0) return run_.start;
  const uint64_t index = runElapsedUs_ / runStepUs_;
  const uint64_t total = uint64_t{run_.steps} * run_.passes;
  // Zero passes repeat without end; otherwise the last step is held once all passes are over. With
  // start 10, 4 steps, 2 passes and 100 us steps, 650 us is index 6, address 12; from 800 us on it
  // stays at 13.
  const uint64_t step = run_.passes != 0 && index >= total ? run_.steps - 1 : index % run_.steps;
  return static_cast<uint16_t>(run_.start + step);
}

void BoardModel::UpdateGenerator() {
  if (run_.passes != 0 && runElapsedUs_ / runStepUs_ >= uint64_t{run_.steps} * run_.passes) {
    state_ = GeneratorState::Done;
  }
  // Only the step reached now gets to the port: steps jumped over by one long Advance never show
  // and catch no level. A latch value the host writes during a run lasts until the next Advance.
  port(Port::B).latch = pattern_[CurrentStepAddress()];
  UpdateLevels();
}

uint8_t BoardModel::StartRun(uint16_t start, uint16_t steps, uint16_t passes) {
  // Only a run in progress blocks a new one; a finished or stopped run can be replaced without
  // returning to idle first. The order of these checks decides which reply is given when several
  // apply.
  if (state_ == GeneratorState::Running) return kRunBusy;
  if (!clock_.set) return kRunNoClock;
  if (loadedEnd_ == 0) return kRunNoPattern;
  // Zero steps means up to the end of the loaded pattern: loaded to 100 and started at 40, it
  // plays 60. Starting at or past the end leaves 0, which is refused.
  const uint32_t count = steps != 0 ? steps : (loadedEnd_ > start ? loadedEnd_ - start : 0);
  if (count == 0 || start + count > kPatternMemoryBytes) return kRunBadRange;
  run_ = RunParams{start, count, passes};
  // The step time is fixed here, so clock settings sent during a run apply from the next one.
  runStepUs_ = StepTimeUs();
  runElapsedUs_ = 0;
  state_ = GeneratorState::Running;
  // Puts the first pattern byte on port B at once, without waiting for time to move.
  UpdateGenerator();
  return kRunStarted;
}

// ---- Views ----------------------------------------------------------------

uint32_t BoardModel::ModemStatus() const {
  uint32_t lines = 0x10;  // CTS: the board is powered and listening
  switch (state_) {
    case GeneratorState::Running: lines |= 0x20; break;  // DSR
    case GeneratorState::Done: lines |= 0x40; break;     // RI
    case GeneratorState::Stopped: lines |= 0x80; break;  // DCD
    case GeneratorState::Idle: break;
  }
  return lines;
}

std::array<uint8_t, 32> BoardModel::Registers() const {
  const uint32_t v = config_.firmwareVersion;
  // Reads 0 until a run has been started; after that the last address stays visible, even when the
  // generator is idle again.
  const uint16_t at = state_ == GeneratorState::Idle && run_.steps == 0 ? 0 : CurrentStepAddress();
  // The version goes out high byte first, while the 16-bit values further down go low byte first.
  return {config_.deviceId,
          config_.idByte2,
          static_cast<uint8_t>(v >> 24),
          static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v),
          Direction(Port::MainLow),
          Direction(Port::MainHigh),
          Latch(Port::MainLow),
          Latch(Port::MainHigh),
          Direction(Port::A),
          Latch(Port::A),
          Direction(Port::B),
          Latch(Port::B),
          static_cast<uint8_t>(state_),
          statusByte_,
          clock_.mode,
          clock_.param,
          clock_.type,
          clock_.stepCode,
          Low(clock_.loopCount),
          High(clock_.loopCount),
          Low(run_.start),
          High(run_.start),
          Low(run_.steps),
          High(run_.steps),
          Low(run_.passes),
          High(run_.passes),
          Low(at),
          High(at),
          lastRunReply_,
          Low(bootRequests_)};
}

uint8_t BoardModel::IoByte(uint8_t address) const {
  if (address < 0x20) {
    // The low two bits pick the port and the next three the field: address 0x0A is port index 2,
    // field 2, its latch.
    const Port p = static_cast<Port>(address & 3);
    const PortState &s = ports_[Index(p)];
    switch (address >> 2) {
      case 0: return Pins(p);
      case 1: return s.direction;
      case 2: return s.latch;
      case 3: return s.inputs;
      case 4: return s.levelEnable;
      case 5: return s.levelTarget;
      case 6: return s.levelCaught;
      default: return s.levelSticky;
    }
  }
  if (address == 0x20) return Low(ModemStatus());
  return 0;
}

// ---- Executing a whole request ---------------------------------------------

void BoardModel::Execute() {
  ++requestsParsed_;
  // Decided once per request, before anything is queued, so a dropped answer never goes out in
  // part.
  dropThis_ = dropReplies_ > 0;
  if (dropThis_) --dropReplies_;

  const uint8_t *b = buf_.data();
  const uint8_t letter = b[0];
  PortState &lo = port(Port::MainLow);
  PortState &hi = port(Port::MainHigh);
  PortState &a = port(Port::A);
  PortState &pb = port(Port::B);

  // Port A and port B share their shapes; `single` is the one addressed.
  auto singlePort = [&](uint8_t first) -> PortState & { return letter - first < 8 ? a : pb; };

  switch (letter) {
    case '@': {
      const uint8_t id[2] = {config_.deviceId, config_.idByte2};
      Reply(id, 2);
      break;
    }
    case 'A': {
      const uint32_t v = config_.firmwareVersion;
      const uint8_t version[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
      Reply(version, 4);
      break;
    }
    case 'B':
      // The reset comes first, so the answer confirms a board already in its power-on state.
      PowerOn();
      Reply(letter);
      break;

    // The main pair: low port first in every pair of bytes.
    case 'C':
      lo.levelSticky = b[1];
      hi.levelSticky = b[2];
      UpdateLevels();
      Reply(letter);
      break;
    case 'F':
      lo.direction = b[1];
      hi.direction = b[2];
      // Both ports are changed before this one update, so no state in between can be caught by a
      // sticky bit.
      UpdateLevels();
      Reply(letter);
      break;
    case 'G': {
      const uint8_t pins[2] = {Pins(Port::MainLow), Pins(Port::MainHigh)};
      Reply(pins, 2);
      break;
    }
    case 'H': {
      // Pins, then direction and latch of the low port, then of the high
      // port: the 12-bit long read joins bytes 0/1, 2/4 and 3/5.
      const uint8_t all[6] = {
          Pins(Port::MainLow), Pins(Port::MainHigh), lo.direction, lo.latch, hi.direction, hi.latch};
      Reply(all, 6);
      break;
    }
    case 'I':
      lo.latch = b[1];
      hi.latch = b[2];
      UpdateLevels();
      Reply(letter);
      break;
    case 'J':
      lo.latch = b[1];
      hi.latch = b[2];
      lo.direction = b[3];
      hi.direction = b[4];
      UpdateLevels();
      Reply(letter);
      break;
    case 'K':
      lo.levelEnable = b[1];
      hi.levelEnable = b[2];
      lo.levelTarget = b[3];
      hi.levelTarget = b[4];
      UpdateLevels();
      Reply(letter);
      break;
    case 'L': {
      const auto now = [](const PortState &s, uint8_t pins) {
        return static_cast<uint8_t>(~(pins ^ s.levelTarget) & s.levelEnable);
      };
      const uint8_t levels[4] = {lo.levelCaught, hi.levelCaught, now(lo, Pins(Port::MainLow)),
                                 now(hi, Pins(Port::MainHigh))};
      Reply(levels, 4);
      break;
    }
    case 'M':
      lo.levelCaught = static_cast<uint8_t>(lo.levelCaught & ~b[1]);
      hi.levelCaught = static_cast<uint8_t>(hi.levelCaught & ~b[2]);
      // A bit whose level still holds is caught again right here, so clearing works only once the
      // pin has left the level.
      UpdateLevels();
      Reply(letter);
      break;

    // Ports A (N to U) and B (V to ]).
    case 'N':
    case 'V':
      // Letters less than 8 past 'N' are port A, the rest port B: 'Q' is 3 past and picks A, 'Y'
      // is 11 past and picks B.
      singlePort('N').direction = b[1];
      UpdateLevels();
      Reply(letter);
      break;
    case 'O':
    case 'W': Reply(Pins(letter == 'O' ? Port::A : Port::B)); break;
    case 'P':
    case 'X': {
      const PortState &s = singlePort('N');
      const uint8_t all[3] = {Pins(letter == 'P' ? Port::A : Port::B), s.direction, s.latch};
      Reply(all, 3);
      break;
    }
    case 'Q':
    case 'Y':
      singlePort('N').latch = b[1];
      UpdateLevels();
      Reply(letter);
      break;
    case 'R':
    case 'Z':
      singlePort('N').latch = b[1];
      singlePort('N').direction = b[2];
      UpdateLevels();
      Reply(letter);
      break;
    case 'S':
    case '[':
      singlePort('N').levelEnable = b[1];
      singlePort('N').levelTarget = b[2];
      UpdateLevels();
      Reply(letter);
      break;
    case 'T':
    case '\\': {
      const PortState &s = singlePort('N');
      const uint8_t pins = Pins(letter == 'T' ? Port::A : Port::B);
      const uint8_t levels[2] = {s.levelCaught, static_cast<uint8_t>(~(pins ^ s.levelTarget) & s.levelEnable)};
      Reply(levels, 2);
      break;
    }
    case 'U':
    case ']': {
      PortState &s = singlePort('N');
      s.levelCaught = static_cast<uint8_t>(s.levelCaught & ~b[1]);
      UpdateLevels();
      Reply(letter);
      break;
    }

    // Pattern generator.
    case '_':
      clock_ = ClockParams{true, b[5], b[6], b[7], b[8], Word(b[9], b[10])};
      Reply(letter);
      break;
    case kUpload: {
      // The address has 24 bits, low byte first: 0x34, 0x12, 0x00 is 0x1234.
      const uint32_t address = b[3] | uint32_t{b[4]} << 8 | uint32_t{b[5]} << 16;
      const uint8_t n = b[6];
      if (address + n > kPatternMemoryBytes) {
        ++requestsDropped_;  // outside the pattern memory: not answered
        break;
      }
      std::copy(b + 8, b + 8 + n, pattern_.begin() + address);
      // This is the highest end of any upload, not a count of bytes, so gaps between uploads count
      // as loaded.
      loadedEnd_ = std::max(loadedEnd_, address + n);
      Reply(letter);
      break;
    }
    case 'b':
      lastRunReply_ = StartRun(Word(b[2], b[3]), Word(b[4], b[5]), Word(b[6], b[7]));
      Reply(lastRunReply_);
      break;
    case 'g':
      // Sends no answer. Elapsed time stops counting, so port B keeps the byte of the step it had
      // reached.
      if (state_ == GeneratorState::Running) state_ = GeneratorState::Stopped;
      break;
    case 'h':
      // A run in progress is not ended by this, yet the request is acknowledged all the same.
      if (state_ == GeneratorState::Done || state_ == GeneratorState::Stopped) state_ = GeneratorState::Idle;
      Reply(letter);
      break;
    case '{': statusByte_ = b[1]; break;

    // The option channel.
    case kOption: {
      // The buffer is not wiped between requests, so for a lone letter the second byte is left
      // over from an earlier one and must not be read.
      const uint8_t sub = bufLen_ > 1 ? b[1] : 0;
      if (bufLen_ > 1 && sub == 'x') {
        uint8_t block[16];
        const uint16_t from = Word(b[2], b[3]);
        // Addresses wrap at the end of the pattern memory, so the block has 16 bytes from any
        // start.
        for (std::size_t i = 0; i < sizeof block; ++i) block[i] = pattern_[(from + i) % kPatternMemoryBytes];
        Reply(block, sizeof block);
      } else if (bufLen_ > 1 && sub == 'y') {
        const std::array<uint8_t, 32> regs = Registers();
        Reply(regs.data(), regs.size());
      } else if (bufLen_ > 1 && sub == 'z') {
        Reply(IoByte(b[2]));
      } else if (bufLen_ > 1 && sub == '}') {
        std::copy(b + 2, b + 9, bootText_.begin());
        ++bootRequests_;
        // Answered with the sub-command, not with the option letter.
        Reply(sub);
      } else {
        // Any other option request: its bytes after the letter come back,
        // then one byte, their sum modulo 256.
        uint8_t echo[kMaxOptionRequest];
        const std::size_t length = std::min(std::max<std::size_t>(bufLen_, 1), sizeof echo);
        uint8_t sum = 0;
        for (std::size_t i = 1; i < length; ++i) {
          echo[i - 1] = b[i];
          sum = static_cast<uint8_t>(sum + b[i]);
        }
        // The sum takes the place freed by the letter, so the answer is as long as the request:
        // bytes 1 and 2 after the letter return 1, 2, 3, and a lone letter returns a single 0.
        echo[length - 1] = sum;
        Reply(echo, length);
      }
      break;
    }
    default: break;
  }
  dropThis_ = false;
}

}  // namespace halvex::sim

/*
 * Turns a description text into board specs, then runs each as an emulated USB device that can be
 * attached and released by bus ID. ParseDescription strips the unplug-after options and leaves the
 * remaining text to the simulator's parser; BoardTable builds one VirtualBoard per resulting spec.
 * Import marks a board attached and plugs in a fresh chip, after which host data goes through Out,
 * where the faults are applied, to the chip and on to ModelSerial. Time reaches the model only
 * through Tick, which Out calls before it delivers anything.
 */
#include "board.h"

namespace halvex::vboard {
namespace {

// Both ends are inclusive and first == 0 turns the range off: 2 to 4 matches requests 2, 3 and 4.
// A last below first matches nothing.
bool InRange(uint32_t n, uint32_t first, uint32_t last) { return first != 0 && n >= first && n <= last; }

// SECONDS: digits, optionally a point and one to three more; at most a day.
bool ParseSeconds(std::string_view s, std::chrono::milliseconds &out) {
  // Only the first point splits the text; a second one lands in the fraction and fails its digit
  // check.
  const std::size_t point = s.find('.');
  const std::string_view whole = s.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : s.substr(point + 1);
  // The five-digit limit keeps the sum below 100,000,000 ms, so it fits even a 32-bit long before
  // the one-day check.
  if (whole.empty() || whole.size() > 5 ||
      (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3))) {
    return false;
  }
  long ms = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return false;
    ms = ms * 10 + (c - '0');
  }
  ms *= 1000;
  // Each fraction digit weighs a tenth of the one before: "2.05" gives 2000 + 0 * 100 + 5 * 10 =
  // 2050 ms.
  long scale = 100;
  for (const char c : fraction) {
    if (c < '0' || c > '9') return false;
    ms += (c - '0') * scale;
    scale /= 10;
  }
  if (ms == 0 || ms > 86'400'000) return false;
  out = std::chrono::milliseconds(ms);
  return true;
}

}  // namespace

Description ParseDescription(std::string_view text) {
  Description result;
  // Take unplug-after=... out of each device item, remembering it by the
  // item's place among the devices, and hand the rest to the simulator's parser.
  std::string rest;
  std::vector<std::optional<std::chrono::milliseconds>> after;
  std::size_t start = 0;
  // With <=, an empty text still yields one empty item; start passes size() once the last item is
  // taken, which ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    std::string_view item = text.substr(start, end - start);
    start = end + 1;
    std::string kept;
    std::optional<std::chrono::milliseconds> seconds;
    std::size_t at = 0;
    bool first = true;
    while (at <= item.size()) {
      const std::size_t comma = std::min(item.find(',', at), item.size());
      std::string_view field = item.substr(at, comma - at);
      at = comma + 1;
      std::string_view key = field;
      while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
      // The first field names the item, so it is never read as an option.
      if (!first && key.substr(0, 12) == "unplug-after") {
        std::string_view value = key.substr(12);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::chrono::milliseconds ms{};
        if (value.empty() || value.front() != '=') {
          result.error = "option \"unplug-after\" has no '=' and a value in \"" + std::string(item) + "\"";
          return result;
        }
        value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // A repeated option is refused before its value is parsed, so the message below can tell
        // the two failures apart by whether seconds is already set.
        if (seconds || !ParseSeconds(value, ms)) {
          result.error = seconds
                             ? "option \"unplug-after\" given twice in \"" + std::string(item) + "\""
                             : "unplug-after \"" + std::string(value) +
                                   "\" is not a number of seconds from 0.001 to 86400 in \"" + std::string(item) + "\"";
          return result;
        }
        seconds = ms;
      } else {
        if (!first) kept += ',';
        kept += field;
      }
      first = false;
    }
    std::string_view head = kept;
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.remove_prefix(1);
    // One entry is pushed per device item, even without the option, to keep after in step with the
    // parser's device list. If only the second of two devices has 2.5 seconds, after holds an
    // empty entry, then 2500 ms.
    if (head.substr(0, 6) == "board:" || head.substr(0, 7) == "device:") {
      after.push_back(seconds);
    } else if (seconds) {
      result.error = "unplug-after belongs to a board or device, not \"" + std::string(item) + "\"";
      return result;
    }
    if (!rest.empty()) rest += ';';
    rest += kept;
  }
  const halvex::sim::ParseResult parsed = halvex::sim::ParseBus(rest);
  if (!parsed.ok) {
    result.error = parsed.error;
    return result;
  }
  if (parsed.bus.devices.empty()) {
    result.error = "no board or device to serve";
    return result;
  }
  for (std::size_t i = 0; i < parsed.bus.devices.size(); ++i) {
    BoardSpec spec;
    spec.entry = parsed.bus.devices[i];
    if (i < after.size()) spec.unplugAfter = after[i];
    result.boards.push_back(std::move(spec));
  }
  result.ok = true;
  return result;
}

ModelSerial::ModelSerial(const halvex::sim::DeviceEntry &entry) {
  if (!entry.board) return;
  model_ = std::make_unique<halvex::sim::BoardModel>(entry.config);
  for (std::size_t i = 0; i < halvex::sim::kPortCount; ++i) {
    model_->SetInputs(static_cast<halvex::sim::Port>(i), entry.inputs[i]);
  }
}

// The first call only records the time; advancing from the zero time point would hand the model
// the clock's whole reading as elapsed time. A time at or before last_ changes nothing.
void ModelSerial::Tick(Clock::time_point now) {
  if (last_ != Clock::time_point{} && now > last_ && model_) {
    model_->Advance(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count()));
  }
  if (now > last_) last_ = now;
}

void ModelSerial::Receive(const uint8_t *bytes, std::size_t n) {
  if (model_) model_->Receive(bytes, n);
}
std::size_t ModelSerial::Pending() { return model_ ? model_->Pending() : 0; }
std::size_t ModelSerial::TakeReply(uint8_t *out, std::size_t max) { return model_ ? model_->TakeReply(out, max) : 0; }
uint32_t ModelSerial::ModemStatus() { return model_ ? model_->ModemStatus() : 0x10; }

VirtualBoard::VirtualBoard(const BoardSpec &spec, unsigned number) : spec_(spec), serial_(spec.entry) {
  info_.busNumber = 1;
  info_.deviceNumber = number + 1;
  info_.busId = "1-" + std::to_string(number);
  info_.path = "/sys/devices/platform/halvex-virtual-board/usb1/" + info_.busId;
  // Plugging here creates the chip and fills the remaining info_ fields, so the board can be
  // listed before any attach. The countdown it may start is cancelled, since no host is attached
  // yet.
  Plug(Clock::time_point{});
  unplugDue_.reset();
}

void VirtualBoard::Plug(Clock::time_point now) {
  ChipIdentity identity;
  identity.description = spec_.entry.description;
  identity.serial = spec_.entry.config.serial;
  // Replaces the old chip, so references taken from chip() before this call dangle. The new chip
  // still talks to the same serial_, whose model is not rebuilt.
  chip_ = std::make_unique<FtChip>(serial_, identity);
  resetsSeen_ = 0;
  requests_ = 0;
  info_.speed = chip_->HighSpeed() ? 3 : 2;
  info_.vendor = kFtdiVendor;
  info_.product = chip_->ProductId();
  info_.release = chip_->ReleaseNumber();
  info_.interfaces = static_cast<uint8_t>(chip_->Interfaces());
  unplugDue_.reset();
  if (spec_.unplugAfter) unplugDue_ = now + *spec_.unplugAfter;
}

// Returns false when the board is to vanish at this transfer, and the chip then gets nothing.
// Empty transfers succeed without being counted.
bool VirtualBoard::Out(uint8_t endpoint, const uint8_t *bytes, std::size_t n, Clock::time_point now,
                       std::size_t &accepted) {
  serial_.Tick(now);
  accepted = n;
  if (n == 0) return true;
  // A reset of the serial side (what an open does) starts the count again.
  const unsigned resets = chip_->Settings().resets;
  if (resets != resetsSeen_) {
    resetsSeen_ = resets;
    requests_ = 0;
  }
  const halvex::sim::Faults &faults = spec_.entry.faults;
  const uint32_t request = ++requests_;
  // With unplugAt 3, transfers 1 and 2 pass and every later one fails until the count restarts.
  if (faults.unplugAt != 0 && request >= faults.unplugAt) return false;
  // Halving rounds down: 5 bytes become 2, and a single byte becomes 0, which BulkOut ignores.
  if (InRange(request, faults.partialFirst, faults.partialLast)) accepted = n / 2;
  // The model is told before the bytes reach it. A transfer in both ranges is shortened as well.
  if (InRange(request, faults.dropFirst, faults.dropLast) && serial_.model() != nullptr) {
    serial_.model()->DropReplies(1);
  }
  chip_->BulkOut(endpoint, bytes, accepted);
  return true;
}

BoardTable::BoardTable(const std::vector<BoardSpec> &specs) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Numbering from 1 gives the first board bus ID 1-1. Boards are held by pointer, so the
    // address Import hands out stays valid if the vector moves its elements.
    boards_.push_back(std::make_unique<VirtualBoard>(specs[i], static_cast<unsigned>(i + 1)));
  }
}

std::vector<usbip::DeviceInfo> BoardTable::List() {
  std::vector<usbip::DeviceInfo> list;
  for (const auto &board : boards_) {
    if (!board->attached) list.push_back(board->Info());
  }
  return list;
}

// On success status is left untouched; it is written only when null is returned.
usbip::Device *BoardTable::Import(const std::string &busId, uint32_t &status) {
  for (const auto &board : boards_) {
    if (board->Info().busId != busId) continue;
    if (board->attached) {
      status = usbip::kStatusBusy;
      return nullptr;
    }
    board->attached = true;
    board->Plug(Clock::now());
    return board.get();
  }
  status = usbip::kStatusNoDevice;
  return nullptr;
}

// Only the attached mark is cleared, which puts the board back in List. Its chip and any unplug
// time stay until the next Plug, and a pointer that is not in the table is ignored.
void BoardTable::Release(usbip::Device *device) {
  for (const auto &board : boards_) {
    if (board.get() == device) board->attached = false;
  }
}

}  // namespace halvex::vboard

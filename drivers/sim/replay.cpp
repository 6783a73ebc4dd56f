/*
 * Answers driver calls from a trace held in memory, with no board model behind them. Load splits
 * each operation line into input text, status, output text and duration. A driver call has a
 * trace_line writer format its arguments, Next compares that text with the record at next_, and on
 * a match the call picks its results out of the output text. After a mismatch stopped_ stays set
 * and every call returns FT_IO_ERROR. Load must come first, because without records the first call
 * already stops the replay.
 */
#include "replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "driver/trace_line.h"

namespace halvex::sim {
namespace {

using trace_line::Text;

constexpr std::size_t kLineBytes = 1024;

// The value of `key=` in the outputs, or empty.
std::string_view Field(std::string_view out, std::string_view key) {
  // A hit counts only as a whole word followed by '=', so the search goes on past keys that end
  // another word. With key "h" in "width=4 h=7", the h of width is passed over and "7" is
  // returned.
  std::size_t at = 0;
  while ((at = out.find(key, at)) != std::string_view::npos) {
    const bool starts = at == 0 || out[at - 1] == ' ';
    if (starts && at + key.size() < out.size() && out[at + key.size()] == '=') {
      const std::size_t from = at + key.size() + 1;
      return out.substr(from, out.find(' ', from) - from);
    }
    at += key.size();
  }
  return {};
}

// Lenient, unlike a parser for user input: it stops at the first character that is no digit and
// gives 0 for an empty string. A field that Field does not find therefore reads as 0.
uint64_t Number(std::string_view s) {
  uint64_t v = 0;
  unsigned base = 10;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') {
    base = 16;
    s.remove_prefix(2);
  }
  for (const char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    v = v * base + d;
  }
  return v;
}

int Hex(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// The bytes of the first [..] in the outputs, at most `room`.
std::size_t Bytes(std::string_view out, uint8_t *to, std::size_t room) {
  const std::size_t open = out.find('[');
  std::size_t n = 0;
  if (open == std::string_view::npos) return 0;
  // The step of three covers two digits and the character after them: "31 0a" yields 0x31 and
  // 0x0a.
  for (std::size_t i = open + 1; i + 1 < out.size() && out[i] != ']' && n < room; i += 3) {
    to[n++] = static_cast<uint8_t>(Hex(out[i]) << 4 | Hex(out[i + 1]));
  }
  return n;
}

// A quoted text field back into a NUL-terminated string of at most room bytes.
void Unquote(std::string_view quoted, char *to, std::size_t room) {
  // Index 1 skips the opening quote, and n + 1 < room keeps a byte for the terminator. A missing
  // field gives an empty string.
  std::size_t n = 0;
  for (std::size_t i = 1; i < quoted.size() && quoted[i] != '"' && n + 1 < room; ++i) {
    if (quoted[i] == '\\' && i + 3 < quoted.size() && quoted[i + 1] == 'x') {
      to[n++] = static_cast<char>(Hex(quoted[i + 2]) << 4 | Hex(quoted[i + 3]));
      // With the loop's own ++i this passes all four characters of an escape such as \x41.
      i += 3;
    } else {
      to[n++] = quoted[i];
    }
  }
  to[n] = '\0';
}

// The recorded status, or FT_IO_ERROR once the replay has stopped.
FT_STATUS StatusOf(const RecordedOperation *rec) { return rec == nullptr ? FT_IO_ERROR : rec->status; }

}  // namespace

// Nothing from an earlier call is cleared, neither the records nor the position, so a Replay takes
// one trace.
bool Replay::Load(const std::string &path, void (*sleep)(uint64_t)) {
  path_ = path;
  sleep_ = sleep;
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "halvex replay: cannot read the trace %s: %s\n", path.c_str(), std::strerror(errno));
    // Later operations then fail in Next without a second message.
    stopped_ = true;
    return false;
  }
  std::string line;
  std::size_t number = 0;
  // The space at the end closes the version number: without it, version 1 would also accept a
  // trace of version 10.
  const std::string header =
      std::string(trace_line::kFormatName) + " " + std::to_string(trace_line::kFormatVersion) + " ";
  while (std::getline(file, line)) {
    ++number;
    if (number == 1) {
      if (line.compare(0, header.size(), header) != 0) {
        std::fprintf(stderr, "halvex replay: %s is no trace of format %s %d: its first line is \"%s\"\n", path.c_str(),
                     trace_line::kFormatName, trace_line::kFormatVersion, line.c_str());
        stopped_ = true;
        return false;
      }
      continue;
    }
    const std::size_t op = line.find("   FT_");
    const std::size_t arrow = line.find(" -> ");
    if (line.empty() || line[0] == '#' || op == std::string::npos || arrow == std::string::npos) continue;
    RecordedOperation rec;
    rec.line = number;
    rec.in = line.substr(op + 3, arrow - op - 3);
    std::string rest = line.substr(arrow + 4);
    // The duration comes last, hence the search from the end, and it is cut off before the rest is
    // split. "0 count=2 +150" gives duration 150, status 0 and outputs "count=2".
    const std::size_t plus = rest.rfind(" +");
    if (plus != std::string::npos) {
      rec.durationUs = Number(std::string_view(rest).substr(plus + 2));
      rest.resize(plus);
    }
    const std::size_t space = rest.find(' ');
    rec.status = static_cast<FT_STATUS>(Number(rest.substr(0, space)));
    rec.out = space == std::string::npos ? "" : rest.substr(space + 1);
    operations_.push_back(std::move(rec));
  }
  return true;
}

const RecordedOperation *Replay::Next(const char *actual) {
  if (stopped_) return nullptr;
  // The comparison is of the whole text, so arguments match only if they print exactly as
  // recorded. The pointer returned refers into operations_, which must not grow while a caller
  // uses it.
  if (next_ < operations_.size() && operations_[next_].in == actual) {
    const RecordedOperation *rec = &operations_[next_++];
    if (sleep_ != nullptr && rec->durationUs != 0) sleep_(rec->durationUs);
    return rec;
  }
  // Set before reporting, and tested on entry, so the message appears once.
  stopped_ = true;
  if (next_ < operations_.size()) {
    std::fprintf(stderr,
                 "halvex replay: the program departs from the trace %s at line %zu\n"
                 "  recorded: %s\n"
                 "  actual:   %s\n"
                 "  every later driver operation fails\n",
                 path_.c_str(), operations_[next_].line, operations_[next_].in.c_str(), actual);
  } else {
    std::fprintf(stderr,
                 "halvex replay: the program goes on after the last operation of the trace %s\n"
                 "  recorded: (nothing more)\n"
                 "  actual:   %s\n"
                 "  every later driver operation fails\n",
                 path_.c_str(), actual);
  }
  return nullptr;
}

template <typename In, typename... A>
const RecordedOperation *Replay::Match(In in, A... args) {
  char line[kLineBytes];
  Text t(line, sizeof line);
  in(t, args...);
  return Next(line);
}

FT_STATUS Replay::ListDevices(void *count, uint32_t flags) {
  const RecordedOperation *rec = Match(trace_line::ListDevicesIn, flags);
  if (rec == nullptr) return FT_IO_ERROR;
  if (rec->status == FT_OK && count != nullptr) {
    const auto n = static_cast<uint32_t>(Number(Field(rec->out, "count")));
    // The caller's untyped pointer receives exactly four bytes, copied so that its alignment does
    // not matter.
    std::memcpy(count, &n, sizeof n);
  }
  return rec->status;
}

FT_STATUS Replay::Open(int index, FT_HANDLE *handle) {
  const RecordedOperation *rec = Match(trace_line::OpenIn, index);
  if (rec == nullptr) return FT_IO_ERROR;
  // The handle is a recorded number, not a pointer to anything here. It has to be the recorded one
  // because later calls format it into the text that Next compares.
  if (rec->status == FT_OK && handle != nullptr) {
    *handle = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(Number(Field(rec->out, "h"))));
  }
  return rec->status;
}

FT_STATUS Replay::SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs) {
  return StatusOf(Match(trace_line::SetTimeoutsIn, h, readMs, writeMs));
}

FT_STATUS Replay::GetDeviceInfo(FT_HANDLE h, uint32_t *type, uint32_t *usbId, char *serial, char *description) {
  const RecordedOperation *rec = Match(trace_line::GetDeviceInfoIn, h);
  if (rec == nullptr) return FT_IO_ERROR;
  if (rec->status == FT_OK) {
    if (type != nullptr) *type = static_cast<uint32_t>(Number(Field(rec->out, "type")));
    if (usbId != nullptr) *usbId = static_cast<uint32_t>(Number(Field(rec->out, "id")));
    // 16 and 64 are the buffer sizes the caller must provide, terminators included.
    if (serial != nullptr) Unquote(Field(rec->out, "serial"), serial, 16);
    if (description != nullptr) Unquote(Field(rec->out, "desc"), description, 64);
  }
  return rec->status;
}

FT_STATUS Replay::SetLatencyTimer(FT_HANDLE h, uint8_t ms) {
  return StatusOf(Match(trace_line::SetLatencyTimerIn, h, ms));
}

FT_STATUS Replay::SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff) {
  return StatusOf(Match(trace_line::SetFlowControlIn, h, flow, xon, xoff));
}

FT_STATUS Replay::SetBaudRate(FT_HANDLE h, uint32_t baud) {
  return StatusOf(Match(trace_line::SetBaudRateIn, h, baud));
}

FT_STATUS Replay::SetDataCharacteristics(FT_HANDLE h, uint8_t bits, uint8_t stop, uint8_t parity) {
  return StatusOf(Match(trace_line::SetDataCharacteristicsIn, h, bits, stop, parity));
}

FT_STATUS Replay::SetDtr(FT_HANDLE h) { return StatusOf(Match(trace_line::SetDtrIn, h)); }

FT_STATUS Replay::Write(FT_HANDLE h, const void *bytes, uint32_t n, uint32_t *written) {
  // The data goes into the compared text too, so writing other bytes stops the replay.
  const RecordedOperation *rec = Match(trace_line::WriteIn, h, bytes, n);
  if (rec == nullptr) return FT_IO_ERROR;
  // Set whatever the status is, so a failed write can still report a partial count.
  if (written != nullptr) *written = static_cast<uint32_t>(Number(Field(rec->out, "written")));
  return rec->status;
}

FT_STATUS Replay::Read(FT_HANDLE h, void *bytes, uint32_t n, uint32_t *received) {
  const RecordedOperation *rec = Match(trace_line::ReadIn, h, n);
  if (rec == nullptr) return FT_IO_ERROR;
  if (received != nullptr) {
    *received = static_cast<uint32_t>(Number(Field(rec->out, "read")));
    // Keeps the count within the caller's buffer if the trace records more than was asked for.
    if (*received > n) *received = n;
  }
  if (bytes != nullptr) Bytes(rec->out, static_cast<uint8_t *>(bytes), n);
  return rec->status;
}

FT_STATUS Replay::GetModemStatus(FT_HANDLE h, uint32_t *modemStatus) {
  const RecordedOperation *rec = Match(trace_line::GetModemStatusIn, h);
  if (rec == nullptr) return FT_IO_ERROR;
  if (rec->status == FT_OK && modemStatus != nullptr) {
    *modemStatus = static_cast<uint32_t>(Number(Field(rec->out, "modem")));
  }
  return rec->status;
}

// Only the position moves on, so a later Open continues with the following record.
FT_STATUS Replay::Close(FT_HANDLE h) { return StatusOf(Match(trace_line::CloseIn, h)); }

}  // namespace halvex::sim

// trace show PATH: a wire trace (docs/trace.md) decoded for a person, or as
// JSON for tools: every entry point with its arguments and result, the time
// since the call before it, and under it every driver operation with the
// request letter and its meaning, and the reply bytes explained.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "driver/trace_line.h"
#include "port/port_shapes.h"
#include "port/twelve_bit.h"

namespace halvexctl {
namespace {

// Decodes a wire trace in two passes: ReadTrace parses the whole file into calls with their
// operations, then TraceShow prints them and builds the JSON from the same fields. In the file, a
// '>' line opens a call, an indented FT_ line joins the call opened last, and a '<' line gives
// that call its result. Operations are explained while they are parsed, because the bytes of a
// read get their meaning from the last write before it in the same call. An unreadable file or an
// unfit first line ends in a validation error, while later lines of no known shape are passed
// over.
struct Operation {
  std::size_t line = 0;
  double time = 0;
  std::string name;  // FT_Write
  std::string in;    // the arguments, after the name
  unsigned status = 0;
  std::string out;  // the outputs after the status
  unsigned long long durationUs = 0;
  // Filled only for FT_Write and FT_Read respectively, and empty when the line shows no bytes in
  // brackets.
  std::vector<std::uint8_t> written, read;
  std::string request, meaning;  // the request letter and what it asks, for a write
  // Empty means there is nothing to say; the JSON then holds null.
  std::string explained;         // what the reply bytes or outputs say
};

struct Call {
  std::size_t line = 0;
  double time = 0;
  std::string name;  // DioWriteA, or (unload)
  std::string arguments;
  // Stays false until a '<' line follows. The result below means something only once this is true,
  // so the printing code tests it first.
  bool returned = false;
  long result = 0;
  std::vector<Operation> operations;
};

// The format and library version come from the file's first line; the calls keep the order of the
// file.
struct Trace {
  int format = 0;
  std::string library;
  std::vector<Call> calls;
};

// Reads two hex digits at every third position between the first '[' and the next ']', so "[40
// 0D]" gives 0x40 and 0x0D. Missing or empty brackets give no bytes. Exactly one character must
// separate the pairs, and stoul throws where it finds no hex digit.
std::vector<std::uint8_t> BytesIn(const std::string &text) {
  std::vector<std::uint8_t> bytes;
  const std::size_t open = text.find('[');
  const std::size_t close = text.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return bytes;
  for (std::size_t i = open + 1; i + 1 < close; i += 3) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Finds the value of a key=value word: for "h=1 n=4" and the key n it gives "4". Only the first
// place where the key and '=' occur is looked at, and it must start the text or follow a space, so
// that the end of a longer key is not taken for this one. An absent key gives an empty string.
std::string Field(const std::string &text, const std::string &key) {
  const std::size_t at = text.find(key + "=");
  if (at == std::string::npos || (at != 0 && text[at - 1] != ' ')) return "";
  const std::size_t from = at + key.size() + 1;
  // For the last word find returns npos; npos minus the start is still more than the remaining
  // length, so substr runs to the end.
  return text.substr(from, text.find(' ', from) - from);
}

// The names stand in the order of the status values from 0, so the status is the index. Larger
// values get a general phrase, so the result is never null.
const char *StatusName(unsigned status) {
  static const char *const kNames[] = {
      "FT_OK",       "FT_INVALID_HANDLE",         "FT_DEVICE_NOT_FOUND",  "FT_DEVICE_NOT_OPENED",
      "FT_IO_ERROR", "FT_INSUFFICIENT_RESOURCES", "FT_INVALID_PARAMETER", "FT_INVALID_BAUD_RATE"};
  return status < std::size(kNames) ? kNames[status] : "a status of the vendor's library";
}

// ---- the board protocol, as the trace shows it ------------------------------

const char *const kPortOperations[] = {"set directions",   "read",      "read, long form", "write",
                                       "write, long form", "set level", "read level",      "clear level"};

// The request letter of a write and what it asks for.
void DescribeRequest(Operation &op, const Call &call) {
  using namespace halvex::port;
  // With no bytes there is no request letter, and the request and meaning stay empty.
  if (op.written.empty()) return;
  const std::uint8_t letter = op.written[0];
  // Characters from 0x21 to 0x7E are shown as themselves; a space, a control code or a byte from
  // 0x7F up is shown in hex.
  op.request = letter >= 0x21 && letter < 0x7F ? std::string(1, static_cast<char>(letter)) : Hex(letter);
  // The main port pair and the 12-bit port share one range of letters, so only the entry point's
  // name can tell them apart: it ends in E or EL for the 12-bit port.
  const bool twelveBit = call.name.find('E') == call.name.size() - 1 || call.name.ends_with("EL");
  // Each port has eight letters in a row, and the distance from the first one is the index into
  // kPortOperations: first + 3 is "write". The ranges must stay as long as that table. They are
  // tested before the switch, so a letter inside one of them never reaches it.
  if (letter >= kMainFirst && letter < kMainFirst + 8) {
    op.meaning =
        std::string(twelveBit ? "12-bit port E" : "main port pair") + ": " + kPortOperations[letter - kMainFirst];
  } else if (letter >= kPortAFirst && letter < kPortAFirst + 8) {
    op.meaning = std::string("port A: ") + kPortOperations[letter - kPortAFirst];
  } else if (letter >= kPortBFirst && letter < kPortBFirst + 8) {
    op.meaning = std::string("port B: ") + kPortOperations[letter - kPortBFirst];
  } else {
    switch (letter) {
      case '@': op.meaning = "identity"; break;
      case 'A': op.meaning = "firmware version"; break;
      case 'B': op.meaning = "reset"; break;
      case 'C': op.meaning = "level mode"; break;
      case '_': op.meaning = "pattern clock parameters"; break;
      case 0x60: op.meaning = "pattern upload"; break;
      case 'b': op.meaning = "pattern run start"; break;
      case 'g': op.meaning = "pattern run stop"; break;
      case 'h': op.meaning = "pattern status clear"; break;
      case '{': op.meaning = "status byte"; break;
      case 'D':
        // The byte after 'D' selects the option, so the length is checked before it is read; a
        // lone 'D' gets the general wording.
        if (op.written.size() > 1 && op.written[1] == 'x') {
          op.meaning = "option: SRAM";
        } else if (op.written.size() > 1 && op.written[1] == 'y') {
          op.meaning = "option: register block";
        } else if (op.written.size() > 1 && op.written[1] == 'z') {
          op.meaning = "option: I/O byte";
        } else if (op.written.size() > 1 && op.written[1] == '}') {
          op.meaning = "option: start the boot loader";
        } else {
          op.meaning = "option request";
        }
        break;
      default: op.meaning = "a letter the library does not send"; break;
    }
  }
  const auto &w = op.written;
  if (letter == 0x60 && w.size() >= 8) {
    // The address is three bytes, lowest first: 34 12 00 in bytes 3 to 5 is address 1234 hex. Byte
    // 6 is the number of bytes uploaded.
    op.explained = std::to_string(w[6]) + " bytes at address " + Hex(w[3] | w[4] << 8 | w[5] << 16, 4);
  } else if (letter == 'b' && w.size() >= 8) {
    // These are 16-bit values with the low byte first: 2C 01 in bytes 4 and 5 makes 300 steps.
    // Byte 7 is the last one read, hence the minimum length of eight.
    op.explained = "first address " + std::to_string(w[2] | w[3] << 8) + ", " + std::to_string(w[4] | w[5] << 8) +
                   " steps, " + std::to_string(w[6] | w[7] << 8) + " passes";
  } else if (letter == '_' && w.size() >= 11) {
    op.explained = "mode " + std::to_string(w[5]) + ", parameter " + std::to_string(w[6]) + ", type " +
                   std::to_string(w[7]) + ", step code " + std::to_string(w[8]) + ", loop count " +
                   std::to_string(w[9] | w[10] << 8);
  } else if (twelveBit && w.size() >= 3 && w.size() % 2 == 1) {
    // An odd length means the letter plus whole byte pairs, so seven bytes hold three values. The
    // pattern requests are tested earlier and never get here when they are long enough for their
    // own form.
    std::string values;
    for (std::size_t i = 1; i + 1 < w.size(); i += 2) {
      values += (values.empty() ? "" : ", ") + Hex(Join(w[i], w[i + 1]), 3);
    }
    op.explained = "12-bit " + values;
  } else if (w.size() > 1 && letter != 'D') {
    // Whatever has no form of its own is listed as plain bytes after the letter. 'D' is left out
    // because the meaning already names its option byte.
    op.explained = HexList(std::vector<std::uint8_t>(w.begin() + 1, w.end()));
  }
}

std::string Version(const std::vector<std::uint8_t> &r) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X.%02X.%02X.%02X", r[0], r[1], r[2], r[3]);
  return text;
}

// Several lines can be up at once, and the order of the tests decides which one is told: a stopped
// run comes before a finished one, and that before one still going on.
std::string GeneratorLines(unsigned lines) {
  if (lines & FT_MODEM_DCD) return "DCD: the pattern run was stopped";
  if (lines & FT_MODEM_RI) return "RI: the pattern run is done";
  if (lines & FT_MODEM_DSR) return "DSR: a pattern run is going on";
  return "no status line: the pattern generator is idle";
}

// What the bytes of a read say, after the request they answer.
void ExplainReply(Operation &op, const Operation *request, const Call &call) {
  const auto &r = op.read;
  // A read with no earlier write in its call, or one that brought nothing, is left unexplained.
  // From here on r[0] exists.
  if (request == nullptr || request->written.empty() || r.empty()) return;
  const std::uint8_t letter = request->written[0];
  // The leading "0" lets a missing count parse as 0 instead of making stoul throw; a present one
  // such as 16 becomes "016", which is still 16 in base ten.
  const bool whole = r.size() == static_cast<std::size_t>(std::stoul("0" + Field(op.in, "n")));
  if (!whole) {
    op.explained = "short: " + std::to_string(r.size()) + " of " + Field(op.in, "n") + " bytes";
    return;
  }
  // A letter's own form is used only when the reply has the length its bytes need; otherwise the
  // branches further down describe it by length or by entry point.
  if (letter == '@' && r.size() == 2) {
    op.explained = "device ID " + std::to_string(r[0]) + ", second identity byte " + Hex(r[1]);
  } else if (letter == 'A' && r.size() == 4) {
    op.explained = "version " + Version(r);
  } else if (letter == 'b') {
    op.explained = r[0] == 0x80 ? "the run started" : "the run was refused (" + Hex(r[0]) + ")";
  } else if (letter == 'D' && request->written.size() > 1 && request->written[1] == 'y' && r.size() >= 16) {
    // The version is bytes 2 to 5 and the generator state is byte 14, all within the 16 bytes
    // tested for above.
    op.explained = "registers: device ID " + std::to_string(r[0]) + ", version " +
                   Version({r.begin() + 2, r.begin() + 6}) + ", pattern generator state " + std::to_string(r[14]);
  } else if (r.size() == 1) {
    op.explained = "acknowledgement";
  } else if (call.name.ends_with("E") || call.name.ends_with("EL") || call.name.ends_with("LevelE")) {
    // Two bytes make one value, so four bytes give two values; an odd byte at the end is not
    // shown.
    std::string values;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
      values += (values.empty() ? "" : ", ") + Hex(halvex::port::Join(r[i], r[i + 1]), 3);
    }
    op.explained = "12-bit " + values;
  } else {
    op.explained = std::to_string(r.size()) + " bytes";
  }
}

// A quoted text field as the device gave it.
std::string Unquoted(const std::string &quoted) {
  std::string text;
  // The loop leaves out the first and last characters, taken to be the quotes.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 3 < quoted.size() && quoted[i + 1] == 'x') {
      text += static_cast<char>(std::stoul(quoted.substr(i + 2, 2), nullptr, 16));
      // Together with the loop's own step this passes all four characters of an escape, so \x41
      // adds a single 'A'. Other backslashes are copied as they stand.
      i += 3;
    } else {
      text += quoted[i];
    }
  }
  return "'" + Shown(text) + "'";
}

void ExplainOutputs(Operation &op) {
  // Settings are explained by their arguments before the status is looked at, so a setting that
  // failed still shows what was asked for.
  if (op.name.starts_with("FT_Set") && op.name != "FT_SetDtr") {
    const std::size_t space = op.in.find(' ');  // after h=
    op.explained = space == std::string::npos ? op.in : op.in.substr(space + 1);
  }
  // Outputs of a failed call are not interpreted. Writes and reads go on, because their byte
  // counts matter even then.
  if (op.status != FT_OK && op.name != "FT_Write" && op.name != "FT_Read") return;
  if (op.name == "FT_ListDevices") {
    op.explained = Field(op.out, "count") + " devices";
  } else if (op.name == "FT_Open") {
    op.explained = "index " + Field(op.in, "index") + " open as handle " + Field(op.out, "h");
  } else if (op.name == "FT_GetDeviceInfo") {
    op.explained = "serial " + Unquoted(Field(op.out, "serial")) + ", description " + Unquoted(Field(op.out, "desc"));
  } else if (op.name == "FT_GetModemStatus") {
    op.explained = GeneratorLines(static_cast<unsigned>(std::stoul(Field(op.out, "modem"), nullptr, 16)));
  } else if (op.name == "FT_Write") {
    const std::string written = Field(op.out, "written");
    if (written != Field(op.in, "n")) op.explained = "only " + written + " of " + Field(op.in, "n") + " bytes taken";
  }
}

Trace ReadTrace(const std::string &path) {
  std::ifstream file(path);
  if (!file) throw CLI::ValidationError("PATH", "cannot read '" + Shown(path) + "': " + std::strerror(errno));
  Trace trace;
  std::string line;
  std::size_t number = 0;
  // The last write is kept as an index and not as a pointer, because the vector of operations may
  // move its elements as it grows.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastWrite = kNone;  // the current call's last write, whose reply a read is
  while (std::getline(file, line)) {
    ++number;
    if (number == 1) {
      // The width of 31 leaves room for the terminating zero. All three conversions must succeed,
      // so the word halvex has to stand between the format number and the version.
      char name[32] = "", version[32] = "";
      int format = 0;
      if (std::sscanf(line.c_str(), "%31s %d halvex %31s", name, &format, version) != 3 ||
          std::string(name) != halvex::trace_line::kFormatName) {
        throw CLI::ValidationError("PATH",
                                   "'" + Shown(path) + "' is no halvex trace: its first line is '" + Shown(line) + "'");
      }
      // Only the exact format is read; a lower number is refused just like a higher one.
      if (format != halvex::trace_line::kFormatVersion) {
        throw CLI::ValidationError("PATH", "'" + Shown(path) + "' is a trace of format " + std::to_string(format) +
                                               "; this halvexctl reads format " +
                                               std::to_string(halvex::trace_line::kFormatVersion));
      }
      trace.format = format;
      trace.library = version;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const double time = std::strtod(line.c_str(), nullptr);
    const std::string rest = line.substr(space + 1);
    if (rest.starts_with("> ")) {
      Call call;
      call.line = number;
      call.time = time;
      const std::string what = rest.substr(2);
      const std::size_t paren = what.find('(');
      // A name that begins with a parenthesis, such as (unload), is kept whole and has no
      // arguments. Otherwise the name ends at the parenthesis, and the arguments are what follows
      // it without the last character: "DioX(1)" splits into DioX and 1.
      call.name = what.substr(0, paren == 0 ? what.size() : paren);
      if (paren != 0 && paren != std::string::npos) call.arguments = what.substr(paren + 1, what.size() - paren - 2);
      trace.calls.push_back(std::move(call));
      // A read in the new call must not be explained by a write of the previous one, and the index
      // would point into the wrong call's operations.
      lastWrite = kNone;
    } else if (rest.starts_with("< ") && !trace.calls.empty()) {
      Call &call = trace.calls.back();
      const std::size_t equals = rest.find(" = ");
      call.returned = true;
      if (equals != std::string::npos) call.result = std::strtol(rest.c_str() + equals + 3, nullptr, 10);
    } else if (rest.starts_with("  FT_")) {
      if (trace.calls.empty()) trace.calls.push_back(Call{number, time, "(outside an entry point)", "", false, 0, {}});
      Call &call = trace.calls.back();
      Operation op;
      op.line = number;
      op.time = time;
      const std::string body = rest.substr(2);
      // For "FT_Read h=1 n=2 -> 0 [40 0D] +85" the arguments are "h=1 n=2", the status is 0, the
      // outputs are "[40 0D]" and the duration is 85 us.
      const std::size_t arrow = body.find(" -> ");
      const std::size_t nameEnd = body.find(' ');
      op.name = body.substr(0, nameEnd);
      // Without arguments the first space is the one that begins the arrow; the test then gives an
      // empty string and keeps the length from wrapping below zero.
      op.in = arrow == std::string::npos || nameEnd >= arrow ? "" : body.substr(nameEnd + 1, arrow - nameEnd - 1);
      std::string after = arrow == std::string::npos ? "" : body.substr(arrow + 4);
      // The search runs from the end because the outputs may hold " +" themselves. The duration is
      // cut off before the status and outputs are split, or it would end up in the outputs.
      const std::size_t plus = after.rfind(" +");
      if (plus != std::string::npos) {
        op.durationUs = std::strtoull(after.c_str() + plus + 2, nullptr, 10);
        after.resize(plus);
      }
      op.status = static_cast<unsigned>(std::strtoul(after.c_str(), nullptr, 10));
      const std::size_t outAt = after.find(' ');
      op.out = outAt == std::string::npos ? "" : after.substr(outAt + 1);
      if (op.name == "FT_Write") op.written = BytesIn(op.in);
      if (op.name == "FT_Read") op.read = BytesIn(op.out);
      ExplainOutputs(op);
      if (op.name == "FT_Write") DescribeRequest(op, call);
      if (op.name == "FT_Read" && op.explained.empty()) {
        ExplainReply(op, lastWrite == kNone ? nullptr : &call.operations[lastWrite], call);
      }
      // The size before the push is the index this operation is about to get.
      if (op.name == "FT_Write") lastWrite = call.operations.size();
      call.operations.push_back(std::move(op));
    }
  }
  return trace;
}

std::string Microseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
  return text;
}

struct TraceOptions {
  std::string path;
};

int TraceShow(const TraceOptions &args, Session &, Output &out) {
  const Trace trace = ReadTrace(args.path);
  Json calls = Json::array();
  out.Line(args.path + ": halvex-trace " + std::to_string(trace.format) + " from halvex " + trace.library + ", " +
           std::to_string(trace.calls.size()) + " calls");
  // Points into trace.calls, which no longer changes. It is null for the first call, which
  // therefore shows no time since the one before and has null in the JSON.
  const Call *previous = nullptr;
  for (const Call &call : trace.calls) {
    const double since = previous != nullptr ? call.time - previous->time : 0;
    // Entries that are not library entry points, such as (unload), are printed without parentheses
    // or a result.
    std::string head = call.name + (call.name.starts_with("Dio") ? "(" + call.arguments + ")" : "");
    if (call.returned && call.name.starts_with("Dio")) head += " = " + std::to_string(call.result);
    // The version is packed into the result with the highest byte first: 0x01020300 reads
    // 01.02.03.00. A result of 0 is not shown as a version.
    if (call.name == "DioGetVersion" && call.returned && call.result != 0) {
      head += " (version " +
              Version({static_cast<std::uint8_t>(call.result >> 24), static_cast<std::uint8_t>(call.result >> 16),
                       static_cast<std::uint8_t>(call.result >> 8), static_cast<std::uint8_t>(call.result)}) +
              ")";
    }
    if (!call.returned) head += " (did not return)";
    char stamp[64];
    // The padded field is printed even when empty, so the names line up. The temporary string
    // lives until snprintf has returned, which keeps its c_str valid.
    std::snprintf(stamp, sizeof stamp, "%10.6f %-10s ", call.time,
                  previous != nullptr ? ("+" + Microseconds(since)).c_str() : "");
    out.Line(stamp + head);
    Json ops = Json::array();
    for (const Operation &op : call.operations) {
      std::string text = "    " + op.name;
      if (!op.written.empty()) {
        text += " " + HexList(op.written) + "  '" + op.request + "' " + op.meaning;
      } else if (op.name == "FT_Read") {
        text += " " + (op.read.empty() ? std::string("(nothing)") : HexList(op.read));
      }
      if (!op.explained.empty()) text += (op.written.empty() ? "  " : ": ") + op.explained;
      if (op.status != FT_OK) text += "  status " + std::to_string(op.status) + " " + StatusName(op.status);
      text += "  [" + std::to_string(op.durationUs) + " us]";
      out.Line(text);
      Json o = Json::object();
      o["line"] = op.line;
      o["time"] = Rounded(op.time);
      o["operation"] = op.name;
      o["arguments"] = op.in;
      o["status"] = op.status;
      o["status_name"] = StatusName(op.status);
      o["outputs"] = op.out;
      o["duration_us"] = op.durationUs;
      if (!op.written.empty()) {
        o["written"] = op.written;
        o["request"] = op.request;
        o["meaning"] = op.meaning;
      }
      // A read has this array even when it brought no bytes, unlike the three fields above, which
      // are left out when nothing was written.
      if (op.name == "FT_Read") o["read"] = op.read;
      o["explained"] = op.explained.empty() ? Json(nullptr) : Json(op.explained);
      ops.push_back(std::move(o));
    }
    Json c = Json::object();
    c["line"] = call.line;
    c["time"] = Rounded(call.time);
    c["since_previous"] = previous != nullptr ? Rounded(since) : Json(nullptr);
    c["entry_point"] = call.name;
    c["arguments"] = call.arguments;
    c["result"] = call.returned ? Json(call.result) : Json(nullptr);
    c["operations"] = std::move(ops);
    calls.push_back(std::move(c));
    previous = &call;
  }
  out.result["path"] = args.path;
  out.result["format"] = trace.format;
  out.result["library"] = trace.library;
  out.result["calls"] = std::move(calls);
  return kExitOk;
}

}  // namespace

void AddTraceCommands(Commands &commands) {
  // The option writes into this object during parsing and the callback reads it when the command
  // runs, so both hold the same one.
  auto o = commands.Keep<TraceOptions>();
  auto *trace = commands.Group("trace", "Wire traces written with HALVEX_TRACE");
  auto *show = commands.Add(
      "show", "Decode a trace: every call with its operations, request letters and replies explained",
      [o](Session &s, Output &out) { return TraceShow(*o, s, out); }, trace);
  show->add_option("PATH", o->path, "The trace file")->required();
}

}  // namespace halvexctl

// scan, info and reset: which boards answer, who they are, and a reset.
#include <chrono>
#include <cstdio>

#include <algorithm>

#include "cli.h"
#include "doctor.h"
#include "library_info.h"
#include "probe.h"

namespace halvexctl {
namespace {

// Both bounds stay text until Scan hands them to ParseNumber, so 0x10 or 0b101 is as good as 16,
// and a bad value is refused when the action runs.
struct ScanOptions {
  std::string from = "0", to = "127";
  bool verbose = false;
  bool search = false;
};

// One board scan lists.
struct Found {
  // -1 stands for not known in both numbers. OpenAndAsk sets id once the board is open. idByte2
  // may come from the bridge's record or from the identity request, and if neither gave it the
  // table shows "-" and the JSON null.
  int id = -1;
  int idByte2 = -1;
  std::string firmware;  // empty when the board did not say
  // Null when the search handed over no bridge for the board; its serial, description, index and
  // USB place are then left blank. Scan still reads through this pointer after FindBoards has
  // returned, so the record must stay where it is until the table is written.
  const Bridge *bridge = nullptr;
};

std::string OrDash(const std::string &text) { return text.empty() ? "-" : text; }
Json OrNull(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

// Opens the board (it stays open for the rest of the run, so the library's
// later searches pass over it) and asks for its firmware.
bool OpenAndAsk(Session &session, int id, Found &found) {
  // The outer try decides whether there is a board, the inner ones only what is known about it: a
  // board that opens but fails the version or identity request is still listed, with that field
  // blank.
  try {
    halvex::Board &board = session.Open(id);
    found.id = id;
    try {
      found.firmware = halvex::format_version(board.version());
    } catch (const halvex::Error &) {
    }
    // A bridge's record may have brought the second byte already; asking again would cost one more
    // exchange with the board.
    if (found.idByte2 < 0) {
      try {
        found.idByte2 = board.identity().id_byte2;
      } catch (const halvex::Error &) {
      }
    }
    return true;
  } catch (const halvex::Error &error) {
    // Only not_found means that nobody has this ID. Another kind of error from Open ends the whole
    // scan instead of passing for an empty ID.
    if (error.kind() != halvex::ErrorKind::not_found) throw;
    return false;
  }
}

int Scan(const ScanOptions &options, Session &session, Output &out) {
  // The limit of 127 keeps both values small enough for the casts to int.
  const int from = static_cast<int>(ParseNumber("--from", options.from, 127));
  const int to = static_cast<int>(ParseNumber("--to", options.to, 127));
  if (from > to) throw CLI::ValidationError("--from", "must not be above --to");
  const auto start = std::chrono::steady_clock::now();
  const LibraryInfo library = LoadedLibrary();
  // A null seam, by --search or because SeamFor has none for this driver, makes the scan one
  // search of the bus for each ID, as the summary line then says.
  const Seam *seam = options.search ? nullptr : SeamFor(library.driver.c_str());
  std::vector<Found> found;
  // The returned bool tells the search whether a board opened at this ID. Held() gives a copy made
  // before the search starts, so boards the callback opens do not show up in it.
  BoardSearch search = FindBoards(seam, session.Held(), from, to, [&](int id, const Bridge *bridge) {
    Found board;
    if (bridge != nullptr) {
      board.idByte2 = bridge->idByte2;
      board.bridge = bridge;
    }
    if (!OpenAndAsk(session, id, board)) return false;
    found.push_back(board);
    return true;
  });
  // Boards are collected in the order the search meets them; the table and the JSON go by ID.
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.id < b.id; });
  const std::vector<Bridge> &bridges = search.bridges;
  // A reference into search, so the USB/IP note added further down is printed after the search's
  // own notes.
  std::vector<std::string> &notes = search.notes;
  // Taken before the sysfs lookups below, so the time covers searching and opening but not the
  // building of the table.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const bool usb = library.driver != "sim";
  Json boards = Json::array();
  std::string overUsbIp;  // the IDs of boards whose bridge is behind a vhci_hcd controller
  if (!found.empty()) out.Line("ID   id2   firmware  serial           description      USB       kernel driver");
  for (const auto &board : found) {
    UsbPlace place;
    // The USB place is looked up by the bridge's serial. With the sim driver, or without a bridge,
    // it stays empty and so do the fields drawn from it.
    if (usb && board.bridge != nullptr) place = FindUsbPlace(board.bridge->serial);
    const std::string serial = board.bridge != nullptr ? board.bridge->serial : "";
    const std::string description = board.bridge != nullptr ? board.bridge->description : "";
    Json entry = Json::object();
    entry["id"] = board.id;
    entry["id_byte2"] = board.idByte2 < 0 ? Json(nullptr) : Json(board.idByte2);
    entry["firmware"] = OrNull(board.firmware);
    entry["serial"] = OrNull(serial);
    entry["description"] = OrNull(description);
    entry["index"] = board.bridge != nullptr ? Json(board.bridge->index) : Json(nullptr);
    entry["usb_path"] = OrNull(place.path);
    entry["kernel_driver"] = OrNull(place.kernelDriver);
    const std::string usbip = UsbIpController(place.path);
    entry["usbip"] = OrNull(usbip);
    // Boards 3 and 7 give "3, 7"; the comma later chooses between "board" and "boards".
    if (!usbip.empty()) overUsbIp += (overUsbIp.empty() ? "" : ", ") + std::to_string(board.id);
    boards.push_back(std::move(entry));
    char line[160];
    // The widths pad short fields but do not cut long ones, so a long serial shifts the rest of
    // its row; snprintf ends the row at 159 characters.
    std::snprintf(line, sizeof line, "%-4d %-5s %-9s %-16s %-16s %-9s %s", board.id,
                  board.idByte2 < 0 ? "-" : Hex(static_cast<unsigned>(board.idByte2)).c_str(),
                  OrDash(board.firmware).c_str(), OrDash(serial).c_str(), OrDash(description).c_str(),
                  OrDash(place.path).c_str(), board.bridge == nullptr ? "open in this run" : "-");
    std::string text = line;
    // A kernel driver is known only for a board with a bridge, whose row ends in the placeholder
    // "-"; that one character gives way to the name.
    if (!place.kernelDriver.empty()) text = text.substr(0, text.size() - 1) + place.kernelDriver;
    out.Line(text);
  }
  char summary[192];
  std::snprintf(summary, sizeof summary, "%zu board%s answered (IDs %d to %d, %.2f s; %s)", found.size(),
                found.size() == 1 ? "" : "s", from, to, seconds,
                seam != nullptr ? ("each of " + std::to_string(bridges.size()) + " devices asked once through the " +
                                   library.driver + " driver")
                                      .c_str()
                                : "one search of the bus for each ID");
  out.Line(summary);
  if (!overUsbIp.empty()) {
    notes.push_back(std::string(overUsbIp.find(',') == std::string::npos ? "board " : "boards ") + overUsbIp +
                    " reached over USB/IP (plugged into another machine or served by a program here): every "
                    "exchange crosses the network; `usbip port` shows where");
  }
  for (const auto &note : notes) out.Line("note: " + note);
  Json devices = Json::array();
  // The JSON gets an entry for every device with or without --verbose; the flag adds only the text
  // lines.
  for (const auto &bridge : bridges) {
    Json d = Json::object();
    d["index"] = bridge.index;
    d["opened"] = bridge.opened;
    d["serial"] = OrNull(bridge.serial);
    d["description"] = OrNull(bridge.description);
    d["candidate"] = bridge.candidate;
    d["answered"] = bridge.answered;
    // The record's ID counts only after an answer, so a silent device gets null.
    d["id"] = bridge.answered ? Json(bridge.id) : Json(nullptr);
    devices.push_back(std::move(d));
    if (!options.verbose) continue;
    // The first stage that failed decides the text: opening, then looking like a board, then
    // answering.
    std::string what = !bridge.opened      ? "could not be opened (held by another program?)"
                       : !bridge.candidate ? "not a board"
                       : bridge.answered   ? "board, device ID " + std::to_string(bridge.id)
                                           : "a board's description, but no answer to the identity request";
    out.Line("  device " + std::to_string(bridge.index) + ": " + OrDash(bridge.serial) + ", '" +
             Shown(bridge.description) + "': " + what);
  }
  if (found.empty()) out.Line("If a board is plugged in, `halvexctl doctor` tells why it is not found.");
  out.result["boards"] = std::move(boards);
  out.result["devices"] = std::move(devices);
  out.result["driver"] = OrNull(library.driver);
  out.result["seconds"] = Rounded(seconds);
  // Finding no board is a normal result of a scan, not a failure, so the status is the same.
  return kExitOk;
}

int Info(const std::string &idText, Session &session, Output &out) {
  const int id = ParseId(idText);
  halvex::Board &board = session.Open(id);
  // Both requests come before any output is set, so an error thrown by either leaves no
  // half-filled result.
  const auto identity = board.identity();
  const auto version = board.version();
  out.result["id"] = id;
  out.result["id_byte"] = identity.id_byte;
  out.result["id_byte2"] = identity.id_byte2;
  out.result["firmware"] = halvex::format_version(version);
  out.result["firmware_word"] = version;
  out.Line("board " + std::to_string(id));
  out.Line("  identity  " + std::to_string(identity.id_byte) + ", second byte " +
           Hex(static_cast<unsigned>(identity.id_byte2)));
  out.Line("  firmware  " + halvex::format_version(version) + " (" + Hex(version, 8) + ")");
  return kExitOk;
}

int Reset(const std::string &idText, Session &session, Output &out) {
  const int id = ParseId(idText);
  // The board stays open in the session after the reset, and later commands of a batch go on with
  // the same object.
  session.Open(id).reset();
  out.result["id"] = id;
  out.Line("board " + std::to_string(id) + " reset");
  return kExitOk;
}

}  // namespace

// Keep's objects tie the two phases together: the parser writes into them through the references
// given to add_option, and the action, holding a shared pointer to the same object, reads them
// when it runs.
void AddBoardCommands(Commands &commands) {
  auto scan = commands.Keep<ScanOptions>();
  auto *scanCommand =
      commands.Add("scan", "List the boards that answer: ID, second identity byte, firmware, serial, USB place",
                   [scan](Session &s, Output &o) { return Scan(*scan, s, o); });
  scanCommand->add_option("--from", scan->from, "First ID to try")->capture_default_str();
  scanCommand->add_option("--to", scan->to, "Last ID to try")->capture_default_str();
  scanCommand->add_flag("--search", scan->search,
                        "Search the bus once for each ID through DioOpen (slow; what scan does with a driver it "
                        "holds no copy of)");
  scanCommand->add_flag("-v,--verbose", scan->verbose, "Also every other device the driver lists, and what it is");

  // One string serves both info and reset. Each action reads it when it runs, not when the command
  // is added.
  auto id = commands.Keep<std::string>();
  Commands::AddId(commands.Add("info", "Identity and firmware version of one board",
                               [id](Session &s, Output &o) { return Info(*id, s, o); }),
                  *id);
  Commands::AddId(commands.Add("reset", "Reset a board", [id](Session &s, Output &o) { return Reset(*id, s, o); }),
                  *id);
}

}  // namespace halvexctl

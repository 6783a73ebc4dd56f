// scan, info and reset: which boards answer, who they are, and a reset.
#include <chrono>
#include <cstdio>

#include "cli.h"

namespace halvexctl {
namespace {

struct ScanOptions {
  std::string from = "0", to = "127";
};

int Scan(const ScanOptions &options, Session &, Output &out) {
  const int from = static_cast<int>(ParseNumber("--from", options.from, 127));
  const int to = static_cast<int>(ParseNumber("--to", options.to, 127));
  if (from > to) throw CLI::ValidationError("--from", "must not be above --to");
  const auto start = std::chrono::steady_clock::now();
  Json boards = Json::MakeArray();
  int found = 0;
  for (int id = from; id <= to; ++id) {
    try {
      halvex::Board board(id);
      Json entry = Json::MakeObject();
      entry.Set("id", id);
      std::string firmware = "?";
      try {
        const auto version = board.version();
        firmware = halvex::format_version(version);
        entry.Set("firmware", firmware);
      } catch (const halvex::Error &) {
        entry.Set("firmware", nullptr);
      }
      boards.Push(std::move(entry));
      if (found++ == 0) out.Line("ID   firmware");
      char line[64];
      std::snprintf(line, sizeof line, "%-4d %s", id, firmware.c_str());
      out.Line(line);
    } catch (const halvex::Error &error) {
      if (error.kind() != halvex::ErrorKind::not_found) throw;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char summary[128];
  std::snprintf(summary, sizeof summary, "%d board%s answered (IDs %d to %d, %.2f s)", found, found == 1 ? "" : "s",
                from, to, seconds);
  out.Line(summary);
  if (found == 0) out.Line("If a board is plugged in, `halvexctl doctor` tells why it is not found.");
  out.result.Set("boards", std::move(boards));
  out.result.Set("seconds", seconds);
  return kExitOk;
}

int Info(const std::string &idText, Session &session, Output &out) {
  const int id = ParseId(idText);
  halvex::Board &board = session.Open(id);
  const auto identity = board.identity();
  const auto version = board.version();
  out.result.Set("id", id).Set("id_byte", identity.id_byte).Set("id_byte2", identity.id_byte2);
  out.result.Set("firmware", halvex::format_version(version)).Set("firmware_word", static_cast<unsigned long>(version));
  out.Line("board " + std::to_string(id));
  out.Line("  identity  " + std::to_string(identity.id_byte) + ", second byte " +
           Hex(static_cast<unsigned>(identity.id_byte2)));
  out.Line("  firmware  " + halvex::format_version(version) + " (" + Hex(version, 8) + ")");
  return kExitOk;
}

int Reset(const std::string &idText, Session &session, Output &out) {
  const int id = ParseId(idText);
  session.Open(id).reset();
  out.result.Set("id", id);
  out.Line("board " + std::to_string(id) + " reset");
  return kExitOk;
}

}  // namespace

void AddBoardCommands(Commands &commands) {
  auto scan = commands.Keep<ScanOptions>();
  auto *scanCommand = commands.Add("scan", "List the boards that answer, with their firmware versions",
                                   [scan](Session &s, Output &o) { return Scan(*scan, s, o); });
  scanCommand->add_option("--from", scan->from, "First ID to try")->capture_default_str();
  scanCommand->add_option("--to", scan->to, "Last ID to try")->capture_default_str();

  auto id = commands.Keep<std::string>();
  Commands::AddId(commands.Add("info", "Identity and firmware version of one board",
                               [id](Session &s, Output &o) { return Info(*id, s, o); }),
                  *id);
  Commands::AddId(commands.Add("reset", "Reset a board", [id](Session &s, Output &o) { return Reset(*id, s, o); }),
                  *id);
}

}  // namespace halvexctl

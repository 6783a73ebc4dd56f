// Fuzzing the virtual board's USB/IP session: whatever bytes a peer sends,
// in whatever pieces, the session returns, never asks for what a message
// claims (libFuzzer's allocation limit catches that), and ends a connection
// it refuses with one printable line, reading nothing after.
//
// The input's first byte: bit 0 set for a TCP client (operations first),
// clear for a link handed to vhci-hcd (URBs for board 1-1 at once); the
// other bits give the size of the pieces the rest arrives in. Between
// pieces 3 ms pass; at the end 100 ms, so bulk IN transfers complete.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board.h"
#include "usbip.h"

namespace {

[[noreturn]] void Fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "\n*** %s: %s\n", what, detail.c_str());
  std::abort();
}

void CheckReason(const halvex::vboard::usbip::Session &session) {
  const std::string &why = session.Failed();
  if (why.empty()) Fail("refused without a reason", "");
  if (why.size() > 200) Fail("a reason longer than a line", why);
  for (const char c : why) {
    if (c < 0x20 || c > 0x7E) Fail("a reason with a character that does not print", why);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  using namespace halvex::vboard;
  if (size == 0) return 0;
  static const Description description = ParseDescription("board:0;board:1,partial=2,drop=3;device:Other");
  BoardTable table(description.boards);
  const bool tcp = (data[0] & 1) != 0;
  const std::size_t piece = (data[0] >> 1) + 1u;
  auto *board = table.boards().front().get();
  usbip::Session session = tcp ? usbip::Session(table) : usbip::Session(*board);
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  bool open = true;
  for (std::size_t at = 1; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    const bool ok = session.Receive(data + at, n, now);
    if (!ok) {
      CheckReason(session);
      open = false;
      break;
    }
    now += std::chrono::milliseconds(3);
    session.Poll(now);
    session.Output().clear();  // sent
  }
  if (open) {
    session.Poll(now + std::chrono::milliseconds(100));
  } else {
    const uint8_t byte = 0;
    if (session.Receive(&byte, 1, now)) Fail("a refused connection reads on", session.Failed());
  }
  return 0;
}

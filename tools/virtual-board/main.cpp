// halvex-virtual-board: virtual boards on the USB bus. Each is an FTDI chip
// with the simulator's board model behind it, served over USB/IP: to clients
// on TCP (usbip attach, from this machine or another), or attached by the
// server itself to this machine's vhci-hcd. Any program then sees a board on
// its USB bus, the kernel's serial driver included.
//
// One thread, one poll loop. USB/IP has no authentication, so the server
// listens on the loopback address unless told otherwise, and every message
// it reads is checked before it is believed (usbip.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
#include "usbip.h"

namespace {

using halvex::vboard::BoardTable;
using halvex::vboard::Clock;
using halvex::vboard::VirtualBoard;
using halvex::vboard::usbip::Session;

// Runs one poll loop over a list of connections, each a socket paired with a USB/IP session that
// turns received bytes into output bytes. With --attach the connections are made up front from
// socket pairs handed to vhci-hcd; otherwise a listener accepts them over TCP. Each turn marks
// boards due to be unplugged, closes and erases what has ended, then builds the poll list in the
// order of the connections and waits. After the wait it feeds input to the sessions, lets them act
// on the time and flushes their output. While sockets are being served a connection is only marked
// as closing, because the poll list is matched to the connections by position.
constexpr const char *kName = "halvex-virtual-board";
constexpr const char *kVhci = "/sys/devices/platform/vhci_hcd.0";
constexpr std::size_t kMaxConnections = 64;
// Compared before each wait, so the output can pass this mark by whatever one more receive of up
// to 64 KiB produces. Reading resumes once the peer has drained it below the mark.
constexpr std::size_t kOutputHighWater = 1u << 20;  // stop reading a peer that does not read
// Covers a connection that has neither imported a board nor finished. The log message in main
// spells out the 10 s itself and has to change along with this value.
constexpr auto kOperationTimeout = std::chrono::seconds(10);

volatile sig_atomic_t stopping = 0;
// Only sets the flag, which is all a handler may portably do here. A signal that lands just before
// poll is noticed after that wait at the latest, and the wait is capped at 1000 ms.
void OnSignal(int) { stopping = 1; }

void Log(const std::string &line) { std::fprintf(stderr, "%s: %s\n", kName, line.c_str()); }

// The descriptor is a plain int with no destructor behind it: Close has to run before an entry is
// erased, or the socket leaks.
struct Connection {
  int fd = -1;
  std::string peer;
  std::unique_ptr<Session> session;
  VirtualBoard *board = nullptr;  // attached by the server itself (--attach)
  Clock::time_point opened;
  // Set anywhere in a turn, acted on at the top of the next one.
  bool closing = false;
  bool announced = false;  // the import was logged
};

// Reads the current flags first so that adding O_NONBLOCK keeps the others.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// An address of another family comes out as "?:0". IPv6 addresses get no brackets, so port 5000 on
// ::1 reads "::1:5000".
std::string PeerName(const sockaddr_storage &addr) {
  char host[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (addr.ss_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// A listening TCP socket on address:port; -1 with a message on failure.
int Listen(const std::string &address, uint16_t port, uint16_t &bound) {
  // Large enough and aligned for both families. Zeroing it leaves the IPv6 flow and scope fields
  // at 0, since only family, address and port are filled in.
  sockaddr_storage addr{};
  socklen_t length = 0;
  auto *in = reinterpret_cast<sockaddr_in *>(&addr);
  auto *in6 = reinterpret_cast<sockaddr_in6 *>(&addr);
  // inet_pton takes numeric addresses only, so a host name such as "localhost" fails both attempts
  // and ends in the message below.
  if (inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof *in;
  } else if (inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
  } else {
    Log("--listen " + address + " is not an IPv4 or IPv6 address");
    return -1;
  }
  const int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets a restarted server bind while connections of the previous run linger in
  // TIME_WAIT. The chain stops at the first failing call, so errno belongs to that call when the
  // message is built, ahead of close.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&addr), length) != 0 || listen(fd, 16) != 0) {
    Log("cannot listen on " + address + " port " + std::to_string(port) + ": " + std::strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
  }
  length = sizeof addr;
  // Asks the kernel which port it really bound, as port 0 lets it choose. The length is set back
  // to the full size first because getsockname treats it as the room available.
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
  bound = ntohs(addr.ss_family == AF_INET ? in->sin_port : in6->sin6_port);
  SetNonBlocking(fd);
  return fd;
}

// The free ports of vhci-hcd for a device of this speed: USB 2.0 ports ("hs")
// take low-, full- and high-speed devices. The status files list every
// port of every controller, numbered across all of them.
std::vector<unsigned> FreeVhciPorts() {
  std::vector<unsigned> free;
  for (int controller = 0; controller < 64; ++controller) {
    // The first controller's file is "status", the following ones "status.1", "status.2" and so
    // on; the first one that cannot be opened ends the search.
    const std::string path = std::string(kVhci) + "/status" + (controller == 0 ? "" : "." + std::to_string(controller));
    std::ifstream status(path);
    if (!status) break;
    std::string line;
    std::getline(status, line);  // the heading
    while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string hub;
      unsigned port = 0, state = 0;
      // Numbers are read as decimal despite their leading zeros, so "0008" is port 8. A line
      // without these three fields is skipped.
      if (!(fields >> hub >> port >> state)) continue;
      if (hub == "hs" && state == 4) free.push_back(port);  // 4: nothing attached
    }
  }
  return free;
}

// Hands one end of a connected pair to vhci-hcd as this board's link; the
// other end is the returned descriptor. -1 with a message on failure.
int AttachToVhci(VirtualBoard &board, std::set<unsigned> &taken) {
  // The largest unsigned value stands for "no port found".
  unsigned port = ~0u;
  for (const unsigned p : FreeVhciPorts()) {
    // Ports handed out earlier in this run are passed over whatever the status files say about
    // them by now.
    if (taken.count(p) == 0) {
      port = p;
      break;
    }
  }
  if (port == ~0u) {
    Log(access(kVhci, F_OK) == 0 ? "vhci-hcd has no free USB 2.0 port for board " + board.Info().busId
                                 : "vhci-hcd is not loaded (sudo modprobe vhci-hcd)");
    return -1;
  }
  // pair[0] stays with this process, pair[1] goes to the kernel.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Log(std::string("socketpair: ") + std::strerror(errno));
    return -1;
  }
  // One line holds port, socket descriptor, device ID and speed. The descriptor number means
  // something only within this process, so the process that owns the socket has to do the write.
  const std::string request = std::to_string(port) + " " + std::to_string(pair[1]) + " " +
                              std::to_string(board.Info().DevId()) + " " + std::to_string(board.Info().speed);
  const int attach = open((std::string(kVhci) + "/attach").c_str(), O_WRONLY | O_CLOEXEC);
  // The request has to go in one write; a partial one counts as a failure.
  const bool written =
      attach >= 0 && write(attach, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  // Kept here because the close calls that follow may overwrite errno.
  const int error = errno;
  if (attach >= 0) close(attach);
  // Were this end left open here, pair[0] would not see a hang-up when the kernel lets go of its
  // side.
  close(pair[1]);  // the kernel holds its own reference now
  if (!written) {
    close(pair[0]);
    Log("cannot attach board " + board.Info().busId + " to vhci-hcd port " + std::to_string(port) + ": " +
        std::strerror(error) + (error == EACCES ? " (--attach needs root)" : ""));
    return -1;
  }
  taken.insert(port);
  Log("board " + board.Info().busId + " attached to vhci-hcd port " + std::to_string(port));
  SetNonBlocking(pair[0]);
  return pair[0];
}

// The peer closed the connection: for an imported board, a detach.
void Detached(Connection &c) {
  const auto *device = c.session->Imported();
  if (device != nullptr) Log(c.peer + ": board " + device->Info().busId + " detached");
  c.closing = true;
}

// The connection ends: what it carried, for a board's.
void Close(Connection &c) {
  // Leaves the entry in the list and the board's attached flag alone; both are up to the caller.
  const auto *device = c.session->Imported();
  if (device != nullptr) {
    Log(c.peer + ": board " + device->Info().busId + ": " + std::to_string(c.session->Submitted()) + " transfers, " +
        std::to_string(c.session->Unlinked()) + " unlinked by the host");
  }
  close(c.fd);
}

// Sends what the session has to say, as far as the socket takes it.
bool Flush(Connection &c) {
  // A reference to the session's own buffer, trimmed in place. If 100 bytes wait and the socket
  // takes 60, the last 40 move to the front, and the main loop asks for POLLOUT until they are
  // gone.
  std::vector<uint8_t> &out = c.session->Output();
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = send(c.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The link is dead, so the rest can never be delivered; the false result makes the caller
      // mark the connection as closing.
      out.clear();
      return false;
    }
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(sent));
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "Serves virtual boards over USB/IP: FTDI chips with the simulated board behind them.\n"
      "Clients attach them with `usbip attach -r HOST -b 1-N`, or --attach puts them on this\n"
      "machine's USB bus through vhci-hcd. USB/IP has no authentication: anyone who can\n"
      "reach the port can use the boards.",
      kName};
  app.set_version_flag("--version", std::string(kName) + " " + HALVEX_VIRTUAL_BOARD_VERSION);
  app.footer(
      "The boards get bus IDs 1-1, 1-2, ... in the order of the description. Exit status: 0 after\n"
      "SIGINT or SIGTERM, or with --attach once every board has left the bus; 1 when it cannot\n"
      "listen or attach; 2 for a malformed option or description. Manual: docs/virtual-board.md.");
  std::string description;
  uint16_t port = 3240;
  std::string address = "127.0.0.1";
  bool attach = false;
  app.add_option("--boards", description,
                 "The boards, as HALVEX_SIM describes them, plus unplug-after=SECONDS per device "
                 "(default: $HALVEX_SIM, else the simulator's default bus)");
  auto *portOption = app.add_option("--port", port, "TCP port to serve on; 0 picks a free one (default 3240)");
  auto *listenOption = app.add_option("--listen", address, "Address to serve on (default 127.0.0.1)");
  auto *attachOption = app.add_flag("--attach", attach,
                                    "Attach the boards to this machine's vhci-hcd instead of serving TCP (root); "
                                    "ends when every board is unplugged");
  // Combining --attach with either TCP option becomes a parse error, hence exit status 2.
  attachOption->excludes(portOption)->excludes(listenOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 also reports --help and --version by throwing; exit prints the text and returns 0 for
    // them. Its various error codes are all folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Tests whether the option was given, not whether it has text, so an explicitly empty --boards
  // still overrides the environment.
  if (app.count("--boards") == 0) {
    const char *env = std::getenv("HALVEX_SIM");
    description = env != nullptr ? env : "";
  }
  const halvex::vboard::Description parsed = halvex::vboard::ParseDescription(description);
  if (!parsed.ok) {
    Log("the board description is malformed: " + parsed.error);
    std::fprintf(stderr, "  accepted: %s\n  plus unplug-after=SECONDS on a board or device\n",
                 halvex::sim::kAcceptedForm);
    return 2;
  }
  // Declared before the connections and so destroyed after them, as they hold pointers to its
  // boards.
  BoardTable table(parsed.boards);

  signal(SIGPIPE, SIG_IGN);
  // Zeroed, so SA_RESTART is not set.
  struct sigaction stop {};
  stop.sa_handler = OnSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  std::vector<Connection> connections;
  int listener = -1;
  if (attach) {
    std::set<unsigned> taken;
    for (auto &board : table.boards()) {
      const int fd = AttachToVhci(*board, taken);
      // Leaving main ends the process, which closes the sockets of the boards attached before this
      // one.
      if (fd < 0) return 1;
      board->attached = true;
      board->Plug(Clock::now());
      Connection c;
      c.fd = fd;
      c.peer = "vhci-hcd (board " + board->Info().busId + ")";
      // This session is bound to a single board from the start, while a TCP session gets the whole
      // table and imports one later.
      c.session = std::make_unique<Session>(*board);
      c.board = board.get();
      c.opened = Clock::now();
      connections.push_back(std::move(c));
    }
  } else {
    uint16_t bound = 0;
    listener = Listen(address, port, bound);
    if (listener < 0) return 1;
    if (address != "127.0.0.1" && address != "::1") {
      Log("warning: serving on " + address +
          ": USB/IP has no authentication or encryption; anyone who reaches this port can use the boards");
    }
    std::string ids;
    for (const auto &board : table.boards()) ids += " " + board->Info().busId;
    std::printf("%s: serving %zu board%s on %s port %u, bus IDs%s\n", kName, table.boards().size(),
                table.boards().size() == 1 ? "" : "s", address.c_str(), bound, ids.c_str());
    // Output to a pipe is fully buffered, and the loop below may run for days; without the flush a
    // script waiting for the port number would not see it.
    std::fflush(stdout);
  }

  // Shared by all connections, since its content is used up before the next recv.
  std::vector<uint8_t> buffer(65536);
  while (!stopping) {
    Clock::time_point now = Clock::now();
    // Boards whose unplug-after has come: their connection ends, a real unplug.
    for (Connection &c : connections) {
      Session &s = *c.session;
      // Null for a TCP client that has not imported a board yet.
      auto *board = static_cast<VirtualBoard *>(c.board != nullptr ? c.board : s.Imported());
      if (board != nullptr && board->UnplugDue() && now >= *board->UnplugDue() && !c.closing) {
        Log(c.peer + ": board " + board->Info().busId + " unplugged (unplug-after)");
        c.closing = true;
      }
    }
    // Close what has ended.
    for (auto it = connections.begin(); it != connections.end();) {
      Session &s = *it->session;
      const bool failed = !s.Failed().empty();
      if (failed) Log(it->peer + ": " + s.Failed() + "; connection closed");
      // Four ways to end: an error, a mark from elsewhere, a finished session whose last reply has
      // gone out, or too long without an import. Waiting for the output to empty keeps the final
      // reply from being cut off.
      if (failed || it->closing || (s.Done() && s.Output().empty()) ||
          (s.Imported() == nullptr && !s.Done() && now - it->opened > kOperationTimeout)) {
        if (!failed && !it->closing && !s.Done()) Log(it->peer + ": no operation within 10 s; connection closed");
        Close(*it);
        // Has to come before the erase, which destroys the entry holding this pointer.
        if (it->board != nullptr) it->board->attached = false;
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
    // Only --attach ends this way; a TCP server without clients goes on waiting.
    if (attach && connections.empty()) {
      Log("every board is unplugged");
      return 0;
    }

    std::vector<pollfd> fds;
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    int timeoutMs = 1000;
    for (Connection &c : connections) {
      short events = 0;
      // With neither event requested, poll still reports hang-ups and errors, so a stalled peer
      // that goes away is noticed.
      if (c.session->Output().size() < kOutputHighWater && !c.session->Done()) events |= POLLIN;
      if (!c.session->Output().empty()) events |= POLLOUT;
      fds.push_back({c.fd, events, 0});
      std::optional<Clock::time_point> due = c.session->NextDue();
      auto *board = static_cast<VirtualBoard *>(c.board != nullptr ? c.board : c.session->Imported());
      if (board != nullptr && board->UnplugDue() && (!due || *board->UnplugDue() < *due)) due = board->UnplugDue();
      if (due) {
        // Rounded up: a deadline 0.4 ms away waits 1 ms, where rounding down to 0 would spin until
        // it came. An overdue one gives 0, and one 3 s away stays capped at 1000.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        timeoutMs = std::min<int>(timeoutMs, static_cast<int>(std::max<long long>(ms, 0)));
      }
    }
    // After an interrupting signal the turn carries on with every revents still 0, and the loop
    // condition then sees the flag.
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
      Log(std::string("poll: ") + std::strerror(errno));
      return 1;
    }
    now = Clock::now();
    std::size_t first = 0;
    if (listener >= 0) {
      first = 1;
      // Takes one connection a turn; others stay in the backlog and make the next poll return at
      // once.
      if (fds[0].revents & POLLIN) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // Accepted only to be closed, because a connection left in the backlog would keep the
        // listener readable and the loop spinning.
        if (fd >= 0 && connections.size() >= kMaxConnections) {
          Log(PeerName(peer) + ": more than " + std::to_string(kMaxConnections) + " connections; refused");
          close(fd);
        } else if (fd >= 0) {
          const int one = 1;
          // Switches off Nagle's algorithm, which would hold back small replies while earlier data
          // is unacknowledged.
          setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Connection c;
          c.fd = fd;
          c.peer = PeerName(peer);
          c.session = std::make_unique<Session>(table);
          c.opened = now;
          connections.push_back(std::move(c));
        }
      }
    }
    // A connection accepted above has no poll entry yet. With a listener and two old connections
    // there are 3 entries, so the new index 2 fails 2 + 1 < 3 and waits for the next turn.
    for (std::size_t i = 0; i + first < fds.size() && i < connections.size(); ++i) {
      Connection &c = connections[i];
      const short revents = fds[i + first].revents;
      // Tested before the hang-up bits, so data sent just before the peer closed is still read.
      if (revents & POLLIN) {
        const ssize_t n = recv(c.fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
          c.session->Receive(buffer.data(), static_cast<std::size_t>(n), now);
          if (!c.announced && c.board == nullptr && c.session->Imported() != nullptr) {
            c.announced = true;
            Log(c.peer + ": board " + c.session->Imported()->Info().busId + " imported");
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          Detached(c);
          continue;
        }
      } else if (revents & (POLLHUP | POLLERR)) {
        Detached(c);
        continue;
      }
      // Runs even when the socket had no event, since a session may have work that falls due by
      // time alone.
      c.session->Poll(now);
      if (!c.session->Output().empty() && !Flush(c)) c.closing = true;
    }
  }
  for (Connection &c : connections) Close(c);
  if (listener >= 0) close(listener);
  return 0;
}

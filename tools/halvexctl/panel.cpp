// halvexctl panel: a test panel in the browser. A small web server on the
// loopback interface serves one page (built into the program) and a JSON API
// over the boards; every library call runs on one thread that owns the
// library, so calls never overlap.
//
// A page from another web site must not reach the boards, so every request
// needs the run's token (from the first URL, then an HttpOnly SameSite=Strict
// cookie), the Host header must name the address served (against DNS
// rebinding), a request that changes anything must carry a matching Origin
// and may not be a GET, bodies are size-limited and numbers range-checked.
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "library_info.h"
#include "panel_assets.h"
#include "plan.h"
#include "probe.h"

// The environment handed to the browser's process; POSIX leaves it to the program to declare this.
extern char **environ;

namespace halvexctl {
namespace {

using nlohmann::json;

// Also the server's limit for any body, since that limit is set for a whole server and not for a
// route.
constexpr std::size_t kPatternMax = 65535;  // the largest upload DioPGSetData takes
// The tighter limit for JSON requests, applied by Body.
constexpr std::size_t kJsonBodyMax = 4096;
constexpr const char *kCookie = "halvex_panel";

// ---- the thread that owns the library ------------------------------------

class LibraryThread {
 public:
  LibraryThread() : thread_([this] { Loop(); }) {}
  // Setting stop_ under the mutex keeps Loop from missing it between its test and its wait. Loop
  // first works off what is queued, so a caller still waiting in Run gets its result, and the join
  // comes before the members it uses go away.
  ~LibraryThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  // Runs `work` on the library's thread and waits for its result.
  template <typename F>
  auto Run(F work) -> decltype(work(std::declval<Session &>())) {
    using Result = decltype(work(std::declval<Session &>()));
    // The packaged task stores an exception of `work` and get() throws it again in the calling
    // thread, which is how library errors reach the request handlers. It can only be moved, while
    // std::function needs something it can copy, hence the shared pointer.
    auto task = std::make_shared<std::packaged_task<Result()>>([this, work] { return work(session_); });
    auto result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    // Blocks until the job has run, so `work` may refer to the caller's locals. It must not be
    // called from inside a job: the inner one would wait behind the outer one for ever.
    return result.get();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // An empty queue after the wait means a stop was asked for; with jobs left the loop
        // carries on despite stop_.
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, so other requests can queue up while a long job such as an
      // upload is busy.
      job();
    }
    session_.CloseAll();  // every board the panel opened
  }

  // Touched only on thread_, by the jobs and by Loop's last step, so it needs no lock.
  Session session_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// ---- requests --------------------------------------------------------------

// A request the panel refuses, with its HTTP status and a message for the page.
struct Refusal {
  // Thrown by the checks on a request and turned into a reply by the wrapper `route` in Serve.
  int status;
  std::string message;
};

// Builds {"error": {"message": ...}}. A library error adds its board and operation and, for the
// kinds where the user can do something, a "check" that tells what to look at.
json ErrorBody(const std::string &message, const halvex::Error *board = nullptr) {
  json error = {{"message", message}};
  if (board != nullptr) {
    error["board"] = board->board();
    error["operation"] = board->operation();
    switch (board->kind()) {
      case halvex::ErrorKind::not_found:
        error["check"] = "that the board is plugged in and holds this ID; `halvexctl doctor` tells why it is not found";
        break;
      case halvex::ErrorKind::already_open: error["check"] = "that no other program has the board open"; break;
      case halvex::ErrorKind::no_answer:
      case halvex::ErrorKind::not_started:
        error["check"] =
            "the USB cable and the board's power; a board that stopped answering opens again after a replug";
        break;
      default: break;
    }
  }
  return {{"error", error}};
}

void Reply(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// A whole number from a JSON body, in [0, max].
unsigned Number(const json &body, const char *name, unsigned max) {
  const auto found = body.find(name);
  if (found == body.end()) throw Refusal{400, std::string("'") + name + "' is missing"};
  if (!found->is_number_integer()) throw Refusal{400, std::string("'") + name + "' is not a whole number"};
  // Read as a signed 64-bit value before the range test, so -1 is seen as negative and does not
  // wrap to a large unsigned number. 1.0 has been refused above, being a floating-point value in
  // JSON.
  const auto value = found->get<long long>();
  if (value < 0 || value > static_cast<long long>(max)) {
    throw Refusal{400, std::string("'") + name + "' is out of range (0 to " + std::to_string(max) + ")"};
  }
  return static_cast<unsigned>(value);
}

json Body(const httplib::Request &req) {
  if (req.body.size() > kJsonBodyMax) throw Refusal{413, "the request body is larger than 4096 bytes"};
  // The false makes the parser return a discarded value on bad JSON instead of throwing, so bad
  // text and a non-object such as [1] get the same 400.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) throw Refusal{400, "the request body is not a JSON object"};
  return body;
}

int BoardId(const httplib::Request &req) {
  // The routes match digits only, so there is no sign or letter to deal with, and three digits at
  // most keep stoi far from overflow. The reference is bound to a temporary string, which lives to
  // the end of the function.
  const std::string &text = req.matches[1];
  if (text.size() > 3) throw Refusal{400, "the board ID is out of range (0 to 127)"};
  const int id = std::stoi(text);
  if (id > 127) throw Refusal{400, "the board ID is out of range (0 to 127)"};
  return id;
}

std::vector<std::uint8_t> HexBytes(const std::string &text, std::size_t max) {
  // Separators are dropped before the digits are paired, so "41 0a:ff" and "410aff" both give 41,
  // 0a, ff. An empty text gives no bytes; an odd number of digits is refused.
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == ',' || c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw Refusal{400, "the request bytes are not hexadecimal"};
    digits += c;
  }
  if (digits.size() % 2 != 0) throw Refusal{400, "the request bytes need two hex digits each"};
  if (digits.size() / 2 > max) throw Refusal{400, "at most " + std::to_string(max) + " request bytes"};
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// ---- what the page shows -------------------------------------------------

// The level set-up the panel last gave each port of a board: the board has
// no request that reads it back.
struct LevelSetup {
  unsigned enable = 0, target = 0;
};
// Zeros until the panel first sets a port. It is the panel's memory and not the board's, so a
// set-up made by another program does not show here.
struct BoardSetup {
  LevelSetup main, a, b;
  unsigned latching = 0xFFFF;  // the main pair's pins latch at power-on
};

// Joins what the board reported for one port with the remembered level set-up. `width` tells the
// page how many pins to draw: 16 for the main pair, 8 for a and b.
json PortState(unsigned pins, unsigned direction, unsigned latch, unsigned caught, unsigned atLevel,
               const LevelSetup &level, int width) {
  return {{"width", width},   {"pins", pins},        {"direction", direction},       {"latch", latch},
          {"caught", caught}, {"at_level", atLevel}, {"level_enable", level.enable}, {"level_target", level.target}};
}

// The status line that DioPGStatus read; the page says what the simulated
// board means by it.
const char *PatternLine(halvex::PatternState state) {
  switch (state) {
    case halvex::PatternState::dcd: return "DCD";
    case halvex::PatternState::dsr: return "DSR";
    case halvex::PatternState::ri: return "RI";
    case halvex::PatternState::none: break;
  }
  return "none";
}

// The main pair's long read: pins low, pins high, direction low, latch low,
// direction high, latch high.
struct MainLong {
  // Each field holds both ports of the pair, the low port in bits 0 to 7 and the high one in bits
  // 8 to 15.
  unsigned pins, direction, latch;
};
MainLong ReadMain(halvex::Board &board) {
  // The bytes do not come in neighbouring pairs: direction is m[2] with m[4], latch is m[3] with
  // m[5]. With m[2] = 0x0F and m[4] = 0x80 the direction is 0x800F.
  const auto m = board.read_long();
  return {static_cast<unsigned>(m[0] | (m[1] << 8)), static_cast<unsigned>(m[2] | (m[4] << 8)),
          static_cast<unsigned>(m[3] | (m[5] << 8))};
}

// Reads everything the page shows, in eight requests. The values are therefore not from one
// instant, though no other request of the panel can fall between them, as the whole runs in one
// job. The routes that change ports, levels or the pattern generator end with it, so the page gets
// the state after its change. An error in any read fails the whole answer.
json ReadState(halvex::Board &board, const BoardSetup &setup) {
  const auto main = ReadMain(board);
  const auto mainLevel = board.read_level();  // caught low, high, at level low, high
  const auto a = board.read_a_long();         // pins, direction, latch
  const auto aLevel = board.read_level_a();   // caught, at level
  const auto b = board.read_b_long();
  const auto bLevel = board.read_level_b();
  const auto twelve = board.read12_long();  // pins, direction, latch as 12-bit values
  const auto pattern = board.pattern_status();
  auto word = [](std::uint8_t low, std::uint8_t high) { return static_cast<unsigned>(low | (high << 8)); };
  json mainPort = PortState(main.pins, main.direction, main.latch, word(mainLevel[0], mainLevel[1]),
                            word(mainLevel[2], mainLevel[3]), setup.main, 16);
  mainPort["latching"] = setup.latching;
  return {{"ports",
           {{"main", mainPort},
            {"a", PortState(a[0], a[1], a[2], aLevel[0], aLevel[1], setup.a, 8)},
            {"b", PortState(b[0], b[1], b[2], bLevel[0], bLevel[1], setup.b, 8)}}},
          {"e", {{"pins", twelve[0]}, {"direction", twelve[1]}, {"latch", twelve[2]}}},
          {"pattern", {{"status", static_cast<unsigned>(pattern)}, {"line", PatternLine(pattern)}}}};
}

// An upload runs on the library's thread while the page polls its progress,
// estimated from the link's time per chunk until the board has acknowledged
// the last one.
struct Upload {
  // Guards all the fields below, which the request handlers, the waiter's thread and the end of
  // Serve share.
  std::mutex mutex;
  // -1 until the first upload; afterwards the fields keep describing the latest one.
  int board = -1;
  std::size_t total = 0;
  double seconds = 0;  // what the wire needs for it
  std::chrono::steady_clock::time_point started;
  bool running = false;
  bool done = false;
  json error;
  std::thread waiter;  // waits for the library's thread to finish the call
};

// ---- the server ----------------------------------------------------------

struct PanelOptions {
  int port = 8640;
  bool open = false;
  std::string listen;
};

// Eight 32-bit numbers as hex, 64 digits in all. The zero padding keeps the length fixed, and each
// buffer holds 8 digits and the closing NUL.
std::string MakeToken() {
  std::random_device device;
  std::string token;
  char digits[9];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(device()));
    token += digits;
  }
  return token;
}

bool SameToken(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  // Gathers the differences of all characters instead of stopping at the first, so the time taken
  // does not tell how much of a token was right. A missing cookie arrives as an empty string and
  // fails on its length.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string CookieToken(const httplib::Request &req) {
  const std::string cookies = req.get_header_value("Cookie");
  // The "=" belongs to the key, so a cookie whose name merely starts the same way does not match.
  const std::string key = std::string(kCookie) + "=";
  // Goes through the items between semicolons: in "x=1; halvex_panel=ab" the first item is "x=1",
  // then the blank is skipped and the second yields "ab". The first match wins, and without one
  // the result is empty.
  for (std::size_t at = 0; at < cookies.size();) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    const std::size_t end = cookies.find(';', at);
    const std::string item = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (item.compare(0, key.size(), key) == 0) return item.substr(key.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

std::atomic<bool> stopRequested{false};

void OpenBrowser(const std::string &url) {
  const char *opener = "xdg-open";
  char *const argv[] = {const_cast<char *>(opener), const_cast<char *>(url.c_str()), nullptr};
  pid_t pid = 0;
  // Looks the opener up on PATH and does not wait for it. A failure is only reported, as the panel
  // serves just as well to a browser opened by hand.
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) {
    std::cerr << "halvexctl: could not start a browser (xdg-open); open the address above by hand\n";
  }
}

// Uses none of the session it is handed: the boards belong to the session inside LibraryThread.
// Returns only after a stop signal or when it cannot listen.
int Serve(const PanelOptions &options, Session &, Output &) {
  // Ctrl-C and SIGTERM end the run through a thread of their own.
  sigset_t stopSignals;
  // Blocked before any thread is started. New threads inherit the mask, so none of them is ended
  // by the signal and it stays pending for the sigwait near the end.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  LibraryThread library;
  // The board list finds the boards as scan does, through halvexctl's copy
  // of the library's driver where it holds one.
  const Seam *seam = SeamFor(LoadedLibrary().driver.c_str());
  // Guards the map, not the set-ups in it; those are read and written only by jobs on the
  // library's thread.
  std::mutex setupMutex;
  std::map<int, BoardSetup> setups;
  Upload upload;
  // New for each run, so a cookie left from an earlier run is refused.
  const std::string token = MakeToken();

  std::vector<std::pair<std::string, std::unique_ptr<httplib::Server>>> servers;
  // Both loopback addresses, as a browser may turn localhost into either; --listen replaces the
  // two with its one address.
  std::vector<std::string> addresses = {"127.0.0.1", "::1"};
  if (!options.listen.empty()) {
    std::cerr << "halvexctl: warning: the panel drives hardware; anyone who can reach " << options.listen
              << " and holds the token can use the boards\n";
    addresses = {options.listen};
  }
  int listenPort = options.port;
  for (const auto &address : addresses) {
    auto server = std::make_unique<httplib::Server>();
    // Set before the bind, so the listening socket has it: a reply goes out
    // whole at once instead of waiting for the browser's delayed ACK.
    server->set_tcp_nodelay(true);
    // With port 0 the first address picks a free port and the second then has to bind that same
    // number, because the address printed and the Host and Origin checks know only one.
    if (listenPort == 0) {
      listenPort = server->bind_to_any_port(address.c_str());
      // A negative result is a failure; as 0 it falls into the check below the two branches.
      if (listenPort < 0) listenPort = 0;
    } else if (!server->bind_to_port(address.c_str(), listenPort)) {
      // The first address is a must; a later one that cannot be bound is left out.
      if (servers.empty() && address == addresses.front()) {
        std::cerr << "halvexctl: cannot listen on " << address << " port " << listenPort << "\n";
        return kExitUsage;
      }
      continue;  // no IPv6 loopback here: IPv4 alone
    }
    if (listenPort <= 0) {
      std::cerr << "halvexctl: cannot listen on " << address << "\n";
      return kExitUsage;
    }
    servers.emplace_back(address, std::move(server));
  }

  std::set<std::string> hosts;
  for (const auto &[address, server] : servers) {
    hosts.insert((address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                 std::to_string(listenPort));
  }
  if (options.listen.empty()) hosts.insert("localhost:" + std::to_string(listenPort));
  std::set<std::string> origins;
  for (const auto &host : hosts) origins.insert("http://" + host);

  // Runs before every route, the page's own files included. Handled ends the request with the
  // reply set here, Unhandled lets it go on to its route.
  auto guard = [&](const httplib::Request &req, httplib::Response &res) {
    if (hosts.count(req.get_header_value("Host")) == 0) {
      Reply(res, 403, ErrorBody("this panel answers only at the address halvexctl printed (Host header)"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // The token counts in an address only for the first load of the page; everything else has to
    // bring the cookie.
    const bool first = req.method == "GET" && req.path == "/" && req.has_param("token");
    const std::string presented = first ? req.get_param_value("token") : CookieToken(req);
    if (!SameToken(presented, token)) {
      Reply(res, 403, ErrorBody("no valid token: open the address halvexctl panel printed"));
      return httplib::Server::HandlerResponse::Handled;
    }
    // GET needs no matching Origin, so no GET route may change a port, a level or the pattern. A
    // route that does has to be a POST.
    if (req.method != "GET" && origins.count(req.get_header_value("Origin")) == 0) {
      Reply(res, 403, ErrorBody("a request that changes a board must come from the panel's own page (Origin header)"));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (first) {
      // The token moves from the address into a cookie only this site sends.
      res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
      // The redirect loads the page again under plain "/", so the token no longer stands in the
      // browser's address bar.
      res.set_redirect("/", 303);
      return httplib::Server::HandlerResponse::Handled;
    }
    // Set on requests that passed all the checks. The policy lets the page load only its own
    // files, plus images it makes itself as data: or blob: addresses, so inline scripts would not
    // run.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "default-src 'self'; img-src 'self' data: blob:; frame-ancestors 'none'");
    return httplib::Server::HandlerResponse::Unhandled;
  };

  // Runs a board's work on the library's thread; failures become messages.
  auto onBoard = [&](httplib::Response &res, int id, const std::function<json(halvex::Board &, BoardSetup &)> &work) {
    try {
      json result = library.Run([&](Session &session) {
        BoardSetup *setup;
        {
          std::lock_guard<std::mutex> lock(setupMutex);
          // Makes an empty set-up on a board's first use. The pointer stays good after the lock is
          // released, since a std::map does not move its entries when others are added.
          setup = &setups[id];
        }
        return work(session.Open(id), *setup);
      });
      Reply(res, 200, result);
    } catch (const halvex::Error &error) {
      // 400 when the library found the arguments wrong, 502 when the board behind the panel
      // failed.
      Reply(res, error.kind() == halvex::ErrorKind::invalid_argument ? 400 : 502, ErrorBody(error.what(), &error));
    }
  };
  auto route = [&](auto handler) {
    // Takes a copy of the handler, as the server keeps it after `route` returned. The handlers
    // refer to Serve's locals, which works because the listeners are joined before Serve ends.
    return [handler](const httplib::Request &req, httplib::Response &res) {
      try {
        handler(req, res);
      } catch (const Refusal &refusal) {
        Reply(res, refusal.status, ErrorBody(refusal.message));
      }
    };
  };

  // Both servers get the same routes over the same boards, set-ups and upload, so it makes no
  // difference which address a page uses.
  for (auto &[address, server] : servers) {
    httplib::Server &s = *server;
    s.set_payload_max_length(kPatternMax);
    s.set_pre_routing_handler(guard);
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
      if (res.status == 413)
        Reply(res, 413, ErrorBody("the request body is too large (a pattern is at most 65535 bytes)"));
      if (res.status == 404 && res.body.empty()) Reply(res, 404, ErrorBody("no such page"));
    });
    for (const auto &asset : PanelAssets()) {
      s.Get(asset.path, [&asset](const httplib::Request &, httplib::Response &res) {
        // Built with its size, so an image with zero bytes in it is sent whole.
        res.set_content(std::string(asset.data, asset.size), asset.type);
      });
    }

    s.Get("/api/boards", route([&](const httplib::Request &, httplib::Response &res) {
            // One job for the whole search: other requests that need a board wait until it is
            // through.
            json boards = library.Run([seam](Session &session) {
              json list = json::array();
              FindBoards(seam, session.Held(), 0, 127, [&](int id, const Bridge *) {
                try {
                  halvex::Board &board = session.Open(id);
                  const auto identity = board.identity();
                  list.push_back({{"id", id},
                                  {"firmware", halvex::format_version(board.version())},
                                  {"id_byte", identity.id_byte},
                                  {"id_byte2", identity.id_byte2}});
                } catch (const halvex::Error &error) {
                  // An ID without a board is left out of the list. A board that fails in some
                  // other way is listed with its error, so the page can show it.
                  if (error.kind() == halvex::ErrorKind::not_found) return false;
                  list.push_back({{"id", id}, {"error", error.what()}});
                }
                return true;
              });
              // Puts the entries in order of ID, whatever order the search met them in.
              std::sort(list.begin(), list.end(), [](const json &a, const json &b) { return a["id"] < b["id"]; });
              return list;
            });
            Reply(res, 200, {{"boards", boards}});
          }));

    s.Get(R"(/api/board/(\d+)/state)", route([&](const httplib::Request &req, httplib::Response &res) {
            onBoard(res, BoardId(req), [](halvex::Board &board, BoardSetup &setup) { return ReadState(board, setup); });
          }));

    // One pin's direction or output latch: read-modify-write through the
    // port's long forms, then the state read back.
    s.Post(R"(/api/board/(\d+)/pin)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             const std::string port = body.value("port", "");
             if (port != "main" && port != "a" && port != "b") throw Refusal{400, "'port' is main, a or b"};
             // The limit depends on the port, which keeps the shift below within its 16 or 8 bits.
             const unsigned pin = Number(body, "pin", port == "main" ? 15 : 7);
             const unsigned value = Number(body, "value", 1);
             const std::string what = body.value("what", "");
             if (what != "direction" && what != "latch") throw Refusal{400, "'what' is direction or latch"};
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &setup) {
               // Sets or clears the one bit and keeps the rest: 0x05 with pin 1 set to 1 gives
               // 0x07, with pin 2 set to 0 it gives 0x01.
               auto change = [&](unsigned word) { return value != 0 ? word | (1u << pin) : word & ~(1u << pin); };
               if (port == "main") {
                 // The write sends direction and latch of all pins at once, so the present values
                 // are read first and go back unchanged but for one bit. Read and write share a
                 // job; were they two, another tab's change could fall between them and be undone.
                 const auto now = ReadMain(board);
                 unsigned dir = now.direction, latch = now.latch;
                 (what == "direction" ? dir : latch) = change(what == "direction" ? dir : latch);
                 // Both latch bytes come first, then both direction bytes, which is not the order
                 // read_long returns them in.
                 board.write_long(latch & 0xFF, latch >> 8, dir & 0xFF, dir >> 8);
               } else {
                 const auto now = port == "a" ? board.read_a_long() : board.read_b_long();
                 // The same places as in ReadState: 0 is pins, 1 direction, 2 latch.
                 unsigned dir = now[1], latch = now[2];
                 (what == "direction" ? dir : latch) = change(what == "direction" ? dir : latch);
                 if (port == "a") {
                   board.write_a_long(static_cast<std::uint8_t>(latch), static_cast<std::uint8_t>(dir));
                 } else {
                   board.write_b_long(static_cast<std::uint8_t>(latch), static_cast<std::uint8_t>(dir));
                 }
               }
               return ReadState(board, setup);
             });
           }));

    // Level detection: which pins are watched and their target levels, the
    // main pair's latching pins, and clearing caught bits.
    s.Post(R"(/api/board/(\d+)/level)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             const std::string port = body.value("port", "");
             if (port != "main" && port != "a" && port != "b") throw Refusal{400, "'port' is main, a or b"};
             const unsigned max = port == "main" ? 0xFFFF : 0xFF;
             const unsigned enable = Number(body, "enable", max), target = Number(body, "target", max);
             // "latching" may be left out, and the board's latching pins then stay as they are.
             const bool hasLatching = body.contains("latching");
             const unsigned latching = hasLatching ? Number(body, "latching", 0xFFFF) : 0;
             if (hasLatching && port != "main") throw Refusal{400, "only the main pair chooses latching pins"};
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &setup) {
               if (port == "main") {
                 if (hasLatching) {
                   board.set_level_mode(latching & 0xFF, latching >> 8);
                   // Remembered only after the board took it, here and for the levels below: when
                   // a call throws, the set-up still shows the last values that went through.
                   setup.latching = latching;
                 }
                 board.set_level(enable & 0xFF, enable >> 8, target & 0xFF, target >> 8);
                 setup.main = {enable, target};
               } else if (port == "a") {
                 board.set_level_a(static_cast<std::uint8_t>(enable), static_cast<std::uint8_t>(target));
                 setup.a = {enable, target};
               } else {
                 board.set_level_b(static_cast<std::uint8_t>(enable), static_cast<std::uint8_t>(target));
                 setup.b = {enable, target};
               }
               return ReadState(board, setup);
             });
           }));
    s.Post(R"(/api/board/(\d+)/clear-level)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             const std::string port = body.value("port", "");
             if (port != "main" && port != "a" && port != "b") throw Refusal{400, "'port' is main, a or b"};
             // A mask of the caught bits to clear; for the main pair the low byte is the low port.
             const unsigned bits = Number(body, "bits", port == "main" ? 0xFFFF : 0xFF);
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &setup) {
               if (port == "main") board.clear_level(bits & 0xFF, bits >> 8);
               if (port == "a") board.clear_level_a(static_cast<std::uint8_t>(bits));
               if (port == "b") board.clear_level_b(static_cast<std::uint8_t>(bits));
               return ReadState(board, setup);
             });
           }));

    // The pattern generator.
    s.Get("/api/plan", route([&](const httplib::Request &req, httplib::Response &res) {
            auto param = [&](const char *name, unsigned max) {
              const std::string text = req.get_param_value(name);
              // A missing parameter reads as empty and is refused too. Six digits at most keep
              // stoul from overflowing before the range test.
              if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
                throw Refusal{400, std::string("'") + name + "' is not a whole number"};
              }
              const unsigned long value = std::stoul(text);
              if (value > max)
                throw Refusal{400, std::string("'") + name + "' is out of range (0 to " + std::to_string(max) + ")"};
              return static_cast<std::uint16_t>(value);
            };
            // Worked out here, not through library.Run, so the page can try clock settings while
            // an upload keeps the library's thread busy.
            const auto plan = PlanClock(param("mode", 0xFFFF), param("type", 0xFFFF), param("period", 0xFFFF));
            Reply(res, 200,
                  {{"step_code", plan.stepCode},
                   {"loop_count", plan.loopCount},
                   {"period", plan.resultingPeriod},
                   {"note", plan.note}});
          }));
    s.Post(R"(/api/board/(\d+)/clock)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             // All four are required and at most 0xFFFF, so the casts below lose nothing.
             const unsigned mode = Number(body, "mode", 0xFFFF), param = Number(body, "param", 0xFFFF),
                            type = Number(body, "type", 0xFFFF), period = Number(body, "period", 0xFFFF);
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &setup) {
               board.set_pattern_clock(static_cast<std::uint16_t>(mode), static_cast<std::uint16_t>(param),
                                       static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(period));
               return ReadState(board, setup);
             });
           }));
    s.Post(R"(/api/board/(\d+)/pattern)", route([&](const httplib::Request &req, httplib::Response &res) {
             const int id = BoardId(req);
             // The body is the pattern itself, as raw bytes, and not JSON.
             if (req.body.empty()) throw Refusal{400, "the pattern is empty"};
             if (req.body.size() > kPatternMax) throw Refusal{413, "a pattern is at most 65535 bytes"};
             {
               std::lock_guard<std::mutex> lock(upload.mutex);
               // Test and claim happen under one lock, so of two uploads sent at the same time one
               // gets the 409.
               if (upload.running) throw Refusal{409, "an upload is already running"};
               upload.board = id;
               upload.total = req.body.size();
               upload.seconds = UploadSeconds(static_cast<std::uint32_t>(req.body.size()));
               upload.started = std::chrono::steady_clock::now();
               upload.running = true;
               upload.done = false;
               upload.error = nullptr;
               // Cannot hang although the mutex is held: with `running` false the old waiter has
               // been through its last locked section and needs the mutex no more. It has to be
               // joined, since assigning over a joinable std::thread ends the program.
               if (upload.waiter.joinable()) upload.waiter.join();  // the last upload's, finished
             }
             // The call runs on the library's thread; a thread of the upload's waits for it.
             std::lock_guard<std::mutex> lock(upload.mutex);
             // Takes a copy of the body, because the request is gone once the 202 below has been
             // sent.
             upload.waiter = std::thread([&library, &upload, id, data = req.body] {
               json error = nullptr;
               try {
                 library.Run([&](Session &session) {
                   session.Open(id).upload_pattern(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
                   return 0;
                 });
               } catch (const halvex::Error &e) {
                 // Takes the inner object out of ErrorBody, as /api/upload puts it under an
                 // "error" of its own.
                 error = ErrorBody(e.what(), &e)["error"];
               }
               std::lock_guard<std::mutex> finished(upload.mutex);
               upload.running = false;
               upload.done = error.is_null();
               upload.error = error;
             });
             // Sent while the upload runs; its outcome is learned from /api/upload. The lock taken
             // above still covers `seconds`.
             Reply(res, 202, {{"total", req.body.size()}, {"seconds", upload.seconds}});
           }));
    s.Get("/api/upload", route([&](const httplib::Request &, httplib::Response &res) {
            // Needs only this mutex and not the library's thread, so it answers in the middle of
            // an upload.
            std::lock_guard<std::mutex> lock(upload.mutex);
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - upload.started).count();
            double fraction = upload.done ? 1.0 : 0.0;
            // Held at 0.99 until the board is done: with 2 seconds estimated, 1 second gives 0.5
            // and 3 seconds still 0.99. A failed upload drops back to 0 and shows its error.
            if (upload.running) fraction = upload.seconds > 0 ? std::min(0.99, elapsed / upload.seconds) : 0.99;
            Reply(res, 200,
                  {{"board", upload.board},
                   {"total", upload.total},
                   {"running", upload.running},
                   {"done", upload.done},
                   {"fraction", fraction},
                   {"error", upload.error}});
          }));
    s.Post(R"(/api/board/(\d+)/run)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             const unsigned w1 = Number(body, "word1", 0xFFFF), w2 = Number(body, "word2", 0xFFFF),
                            w3 = Number(body, "word3", 0xFFFF);
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &setup) {
               // Passed on in the order word1, word2, word3; the words are checked for range but
               // not for sense.
               board.start_pattern(static_cast<std::uint16_t>(w1), static_cast<std::uint16_t>(w2),
                                   static_cast<std::uint16_t>(w3));
               return ReadState(board, setup);
             });
           }));
    s.Post(R"(/api/board/(\d+)/stop)", route([&](const httplib::Request &req, httplib::Response &res) {
             onBoard(res, BoardId(req), [](halvex::Board &board, BoardSetup &setup) {
               // Waits its turn like any job, so a stop sent during an upload takes effect after
               // it.
               board.stop_pattern();
               return ReadState(board, setup);
             });
           }));
    s.Post(R"(/api/board/(\d+)/clear-status)", route([&](const httplib::Request &req, httplib::Response &res) {
             onBoard(res, BoardId(req), [](halvex::Board &board, BoardSetup &setup) {
               board.clear_pattern_status();
               return ReadState(board, setup);
             });
           }));

    // The option channel: bytes in, bytes out.
    s.Post(R"(/api/board/(\d+)/option)", route([&](const httplib::Request &req, httplib::Response &res) {
             const json body = Body(req);
             // Presence is tested first, because reading a missing key of a const JSON object is
             // undefined.
             if (!body.contains("request") || !body["request"].is_string())
               throw Refusal{400, "'request' is a hex string"};
             const auto request = HexBytes(body["request"].get<std::string>(), 15);
             // Required, unlike --reply of the option command, which defaults to 0.
             const unsigned replyLength = Number(body, "reply_length", 15);
             onBoard(res, BoardId(req), [&](halvex::Board &board, BoardSetup &) {
               const auto reply = board.option(request.data(), request.size(), replyLength);
               // Answers with the reply alone and does not read the board's state again.
               return json{{"reply", HexList(reply)}};
             });
           }));
  }

  std::vector<std::thread> listeners;
  for (auto &[address, server] : servers) {
    // listen_after_bind blocks until the server is stopped, so each server needs a thread. The
    // reference is to the server itself, which its unique_ptr keeps in place.
    listeners.emplace_back([&s = *server] { s.listen_after_bind(); });
  }
  // The address is printed once every listener takes connections, so that a
  // stop can never come before a listener has started.
  for (auto &[address, server] : servers) {
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // There is at least one server, as failing on the first address returned earlier.
  const auto &[firstAddress, firstServer] = servers.front();
  const std::string shownHost = firstAddress.find(':') != std::string::npos ? "[" + firstAddress + "]" : firstAddress;
  const std::string url = "http://" + shownHost + ":" + std::to_string(listenPort) + "/?token=" + token;
  std::cout << "halvexctl panel: serving the boards' test panel; open this address in a browser:\n"
            << "    " << url << "\n"
            << "Ctrl-C stops the panel and closes the boards it opened." << std::endl;

  if (options.open) OpenBrowser(url);

  int signal = 0;
  // Serve rests here for as long as the panel runs, until SIGINT or SIGTERM arrives.
  sigwait(&stopSignals, &signal);
  // First no new requests, then the join waits for those in progress. After it no handler can
  // start another upload, which the steps below count on.
  for (auto &[address, server] : servers) server->stop();
  for (auto &listener : listeners) listener.join();
  // Wait for an upload still on the library's thread, then close the boards.
  std::thread waiter;
  {
    std::lock_guard<std::mutex> lock(upload.mutex);
    // Moved out under the lock but joined without it, since the waiter's thread takes the same
    // mutex to record how the upload ended.
    waiter = std::move(upload.waiter);
  }
  // Not joinable when no upload was ever started.
  if (waiter.joinable()) waiter.join();
  // Run returns once the boards are closed, so the message below is true when it appears.
  library.Run([](Session &session) {
    session.CloseAll();
    return 0;
  });
  std::cout << "halvexctl panel: stopped; boards closed" << std::endl;
  return kExitOk;
}

}  // namespace

void AddPanelCommands(Commands &commands) {
  // Shared with the callback, which reads it when the command runs and the parser has filled it.
  auto options = commands.Keep<PanelOptions>();
  auto *panel =
      commands.Add("panel", "A test panel in the browser: every port pin by pin, a strip chart, the pattern generator",
                   [options](Session &s, Output &o) { return Serve(*options, s, o); });
  // Converted and range-checked by the parser, so a bad port is a usage error before Serve starts
  // anything.
  panel->add_option("--port", options->port, "TCP port on the loopback interface (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  panel->add_flag("--open", options->open, "Start the desktop's browser on the panel");
  panel->add_option("--listen", options->listen,
                    "Listen on this address instead of the loopback interface (anyone who can reach it and holds "
                    "the token can drive the boards)");
}

}  // namespace halvexctl

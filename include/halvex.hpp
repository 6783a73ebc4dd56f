// halvex for C++: a board as an object that opens in its constructor and
// closes in its destructor, methods named for what they do, and failures as
// exceptions that name the board, the operation and what went wrong.
//
//   halvex::Board board(3);                 // throws if board 3 is not found
//   board.set_direction(0xFF, 0x00);
//   board.write(0x55, 0x00);
//   auto [lo, hi] = board.read();
//
// Header-only, C++17, nothing beyond the standard library and halvex.h.
//
// Board's methods pass the C functions outputs and buffers of their own, of
// the right size. Code that calls the C functions directly must do the same:
// a null output pointer or a short buffer is the caller's fault, and the C
// library does not detect it.
//
// The C library keeps one table of boards and one pair of buffers for the
// whole process, so its calls must never overlap. Every call made through
// this header holds library_mutex() for its duration; code that also calls
// the C functions directly from several threads should hold it too.
#ifndef HALVEX_HPP
#define HALVEX_HPP

#if !defined(__cplusplus) || (__cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#error "halvex.hpp needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17), or use the C API of halvex.h"
#endif

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if __has_include(<span>)
#include <span>
#endif

#include "halvex.h"

namespace halvex {

/// What kind of failure an Error reports.
enum class ErrorKind {
  invalid_id,        ///< the device ID is not in 0 to 127
  already_open,      ///< DioOpen: this process has the ID open already
  not_found,         ///< DioOpen: no attached board holds this ID
  not_open,          ///< the Board object holds no open board (closed or moved from)
  no_answer,         ///< the board did not answer, or the link reported an error
  not_started,       ///< DioPGOut: no confirmation that the generator started
  close_failed,      ///< DioClose: the driver reported an error (the board is closed anyway)
  invalid_argument,  ///< an argument the C call cannot carry (too long, wrong size)
};

/// "not_found" for ErrorKind::not_found, and so on.
inline std::string to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_id: return "invalid_id";
    case ErrorKind::already_open: return "already_open";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::not_open: return "not_open";
    case ErrorKind::no_answer: return "no_answer";
    case ErrorKind::not_started: return "not_started";
    case ErrorKind::close_failed: return "close_failed";
    case ErrorKind::invalid_argument: return "invalid_argument";
  }
  return "ErrorKind(" + std::to_string(static_cast<int>(kind)) + ")";
}
inline std::ostream &operator<<(std::ostream &out, ErrorKind kind) { return out << to_string(kind); }

/// What every failure of a Board throws: the board, the C entry point and
/// what it returned, and a message that names them.
class Error : public std::runtime_error {
 public:
  /// A failure of `operation` on `board`, which returned `result`.
  Error(ErrorKind kind, int board, std::string operation, int result, const std::string &message)
      : std::runtime_error(message), kind_(kind), board_(board), operation_(std::move(operation)), result_(result) {}

  /// What kind of failure this is.
  ErrorKind kind() const noexcept { return kind_; }
  /// The device ID the failed call addressed; -1 for calls without one.
  int board() const noexcept { return board_; }
  /// The C entry point that failed, such as "DioReadL".
  const std::string &operation() const noexcept { return operation_; }
  /// What the C entry point returned (0 unless it has results of its own).
  int result() const noexcept { return result_; }

 private:
  ErrorKind kind_;
  int board_;
  std::string operation_;
  int result_;
};

/// The one lock that every call through this header takes.
inline std::recursive_mutex &library_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

/// "1.2.3.4" for a packed firmware version, most significant byte first.
inline std::string format_version(std::uint32_t version) {
  return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFFu) + "." +
         std::to_string((version >> 8) & 0xFFu) + "." + std::to_string(version & 0xFFu);
}

/// The identity a board reports: its ID byte and its second identity byte.
struct Identity {
  /// The ID byte the board holds, 0 to 255.
  int id_byte;
  /// The second identity byte, 0 to 255.
  int id_byte2;
};

/// What the pattern generator reports through the link's status lines. The
/// simulated board's firmware raises DSR while a run goes on, RI when it is
/// done and DCD when it was stopped; none is idle.
enum class PatternState : std::uint16_t {
  none = 0,
  dcd = 32,  ///< the board raised DCD
  dsr = 64,  ///< the board raised DSR
  ri = 128,  ///< the board raised RI
};

/// "dsr" for PatternState::dsr, and so on; a value of no state as its number.
inline std::string to_string(PatternState state) {
  switch (state) {
    case PatternState::none: return "none";
    case PatternState::dcd: return "dcd";
    case PatternState::dsr: return "dsr";
    case PatternState::ri: return "ri";
  }
  return "PatternState(" + std::to_string(static_cast<unsigned>(state)) + ")";
}
inline std::ostream &operator<<(std::ostream &out, PatternState state) { return out << to_string(state); }

/// A byte as the board sent it. It converts to std::uint8_t wherever one is
/// wanted and prints as a number: `std::cout << board.read_a()` shows 66,
/// not 'B'.
struct Byte {
  /// The byte.
  std::uint8_t value = 0;
  /// The byte as std::uint8_t.
  constexpr operator std::uint8_t() const noexcept { return value; }
};
inline std::ostream &operator<<(std::ostream &out, Byte byte) { return out << static_cast<unsigned>(byte.value); }

/// Options of a Board.
struct BoardOptions {
  /// When a call fails, close the board, open it again (it may have been
  /// unplugged and plugged back in), set the directions and the level mode
  /// last set through this Board again, and retry the call once. A board
  /// not found again fails the call, and the next call tries again.
  bool reconnect = false;
};
/// halvex::Board board(3, halvex::reconnect);
inline constexpr BoardOptions reconnect{true};

namespace detail {

inline std::string BoardName(int id) { return "board " + std::to_string(id); }

/// How many times Board::close_all has run: a Board opened before the last
/// run holds its board no more, even when the same ID has been opened again.
inline std::atomic<std::uint64_t> &CloseAllRuns() {
  static std::atomic<std::uint64_t> runs{0};
  return runs;
}

[[noreturn]] inline void ThrowNoAnswer(int id, const char *operation, int result = 0) {
  throw Error(ErrorKind::no_answer, id, operation, result, BoardName(id) + " did not answer " + operation);
}

[[noreturn]] inline void ThrowArgument(int id, const char *operation, const std::string &what) {
  throw Error(ErrorKind::invalid_argument, id, operation, 0, BoardName(id) + ": " + operation + ": " + what);
}

template <std::size_t N>
std::array<Byte, N> AsBytes(const std::array<std::uint8_t, N> &raw) {
  std::array<Byte, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i].value = raw[i];
  return bytes;
}

template <typename C, typename = void>
struct IsByteContainer : std::false_type {};
template <typename C>
struct IsByteContainer<
    C, std::void_t<decltype(std::data(std::declval<const C &>())), decltype(std::size(std::declval<const C &>()))>>
    : std::bool_constant<sizeof(*std::data(std::declval<const C &>())) == 1 &&
                         std::is_integral_v<std::remove_cv_t<
                             std::remove_reference_t<decltype(*std::data(std::declval<const C &>()))>>>> {};

}  // namespace detail

/// One open board. Move-only: the object that opened the board closes it.
class Board {
 public:
  /// Opens the board that holds this device ID.
  explicit Board(int id, BoardOptions options = {}) : id_(id), options_(options) {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    const std::int32_t result = DioOpen(id);
    if (result >= 0 && result == id) {
      open_ = true;
      generation_ = detail::CloseAllRuns().load();
      return;
    }
    const std::string name = detail::BoardName(id);
    switch (result) {
      case -1:
        throw Error(ErrorKind::invalid_id, id, "DioOpen", result,
                    name + ": DioOpen refused the ID: device IDs are 0 to 127");
      case -2: throw Error(ErrorKind::already_open, id, "DioOpen", result, name + " is already open in this process");
      default:
        throw Error(ErrorKind::not_found, id, "DioOpen", result,
                    name + " was not found: no attached board answered DioOpen with this device ID");
    }
  }

  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;
  /// Takes over the board `other` holds; `other` then holds none.
  Board(Board &&other) noexcept
      : id_(other.id_),
        open_(std::exchange(other.open_, false)),
        generation_(other.generation_),
        options_(other.options_),
        lost_(other.lost_),
        set_(other.set_) {}
  /// Closes the board this object holds, then takes over the one `other` holds.
  Board &operator=(Board &&other) noexcept {
    if (this != &other) {
      CloseQuietly();
      id_ = other.id_;
      open_ = std::exchange(other.open_, false);
      generation_ = other.generation_;
      options_ = other.options_;
      lost_ = other.lost_;
      set_ = other.set_;
    }
    return *this;
  }
  ~Board() { CloseQuietly(); }

  /// The device ID this Board was made for.
  int id() const noexcept { return id_; }
  /// The options this Board was made with.
  const BoardOptions &options() const noexcept { return options_; }
  /// Whether this object holds an open board.
  bool is_open() const noexcept { return Holds(); }
  /// Whether this object holds an open board.
  explicit operator bool() const noexcept { return Holds(); }

  /// Closes the board; the object then holds none. Throws when the driver
  /// reported an error on close (the board is closed all the same).
  void close() {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    const bool holds = Holds();
    open_ = false;
    if (!holds) return;
    if (DioClose(id_) != 1) {
      throw Error(ErrorKind::close_failed, id_, "DioClose", 0,
                  detail::BoardName(id_) + ": DioClose: the driver reported an error; the board is closed anyway");
    }
  }

  /// Closes every board of the process, those of every Board object too:
  /// they then hold none. False if a close reported an error.
  static bool close_all() {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    ++detail::CloseAllRuns();
    return DioCloseAll() == 1;
  }

  // ---- Identity --------------------------------------------------------

  /// The board's identity: its ID byte and second identity byte.
  Identity identity() const {
    std::int32_t idByte = -1;
    std::int32_t idByte2 = -1;
    Call("DioGetID", [&] { return DioGetID(id_, &idByte, &idByte2); });
    return {idByte, idByte2};
  }
  /// The packed firmware version (see format_version). A board that reports
  /// 0.0.0.0 cannot be told from one that did not answer; both throw.
  std::uint32_t version() const {
    std::int32_t version = 0;
    Call("DioGetVersion", [&] {
      version = DioGetVersion(id_);
      return version != 0 ? 1 : 0;
    });
    return static_cast<std::uint32_t>(version);
  }
  /// Resets the board; it stays open.
  void reset() {
    Call("DioReset", [&] { return DioReset(id_); });
  }

  // ---- Main port pair --------------------------------------------------
  // In every pair of bytes the low port comes first. What each byte of the
  // long forms and the level requests is, is the firmware's: the names below
  // are those of the board's firmware (and of halvexctl's output).

  /// Directions: a 1 bit is an output.
  void set_direction(std::uint8_t dir1, std::uint8_t dir2) {
    Call("DioSetDir", [&] { return DioSetDir(id_, dir1, dir2); });
    set_.main = {true, false, dir1, dir2};
  }
  /// Sets the latches; output pins show them.
  void write(std::uint8_t value1, std::uint8_t value2) {
    Call("DioWrite", [&] { return DioWrite(id_, value1, value2); });
  }
  /// The pins: low port, high port.
  std::array<Byte, 2> read() const {
    std::array<std::uint8_t, 2> out{};
    Call("DioRead", [&] { return DioRead(id_, &out[0], &out[1]); });
    return detail::AsBytes(out);
  }
  /// Latches and directions in one request: latch low, latch high, direction
  /// low, direction high.
  void write_long(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3, std::uint8_t v4) {
    Call("DioWriteL", [&] { return DioWriteL(id_, v1, v2, v3, v4); });
    set_.main = {true, false, v3, v4};
  }
  /// Pins low, pins high, direction low, latch low, direction high, latch high.
  std::array<Byte, 6> read_long() const {
    std::array<std::uint8_t, 6> o{};
    Call("DioReadL", [&] { return DioReadL(id_, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]); });
    return detail::AsBytes(o);
  }
  /// Per pin: 1 keeps a caught bit until it is cleared, 0 lets it follow the
  /// pin. Low port, high port.
  void set_level_mode(std::uint8_t mode1, std::uint8_t mode2) {
    Call("DioLevelMode", [&] { return DioLevelMode(id_, mode1, mode2); });
    set_.mode = {true, mode1, mode2};
  }
  /// Watched low, watched high, target low, target high: which pins are
  /// watched, and the level each waits for.
  void set_level(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3, std::uint8_t v4) {
    Call("DioSetLevel", [&] { return DioSetLevel(id_, v1, v2, v3, v4); });
  }
  /// Caught low, caught high, at level low, at level high.
  std::array<Byte, 4> read_level() const {
    std::array<std::uint8_t, 4> o{};
    Call("DioReadLevel", [&] { return DioReadLevel(id_, &o[0], &o[1], &o[2], &o[3]); });
    return detail::AsBytes(o);
  }
  /// Clears caught bits: low port, high port.
  void clear_level(std::uint8_t v1, std::uint8_t v2) {
    Call("DioClrLevel", [&] { return DioClrLevel(id_, v1, v2); });
  }

  // ---- Port A ----------------------------------------------------------

  /// Port A's directions: a 1 bit is an output.
  void set_direction_a(std::uint8_t dir) {
    Call("DioSetDirA", [&] { return DioSetDirA(id_, dir); });
    set_.a = {true, dir};
  }
  /// Sets port A's latch; output pins show it.
  void write_a(std::uint8_t value) {
    Call("DioWriteA", [&] { return DioWriteA(id_, value); });
  }
  /// The pins.
  Byte read_a() const {
    std::uint8_t out = 0;
    Call("DioReadA", [&] { return DioReadA(id_, &out); });
    return Byte{out};
  }
  /// Latch, direction.
  void write_a_long(std::uint8_t v1, std::uint8_t v2) {
    Call("DioWriteAL", [&] { return DioWriteAL(id_, v1, v2); });
    set_.a = {true, v2};
  }
  /// Pins, direction, latch.
  std::array<Byte, 3> read_a_long() const {
    std::array<std::uint8_t, 3> o{};
    Call("DioReadAL", [&] { return DioReadAL(id_, &o[0], &o[1], &o[2]); });
    return detail::AsBytes(o);
  }
  /// Watched, target.
  void set_level_a(std::uint8_t v1, std::uint8_t v2) {
    Call("DioSetLevelA", [&] { return DioSetLevelA(id_, v1, v2); });
  }
  /// Caught, at level.
  std::array<Byte, 2> read_level_a() const {
    std::array<std::uint8_t, 2> o{};
    Call("DioReadLevelA", [&] { return DioReadLevelA(id_, &o[0], &o[1]); });
    return detail::AsBytes(o);
  }
  /// Clears port A's caught bits set in `value`.
  void clear_level_a(std::uint8_t value) {
    Call("DioClrLevelA", [&] { return DioClrLevelA(id_, value); });
  }

  // ---- Port B ----------------------------------------------------------

  /// Port B's directions: a 1 bit is an output.
  void set_direction_b(std::uint8_t dir) {
    Call("DioSetDirB", [&] { return DioSetDirB(id_, dir); });
    set_.b = {true, dir};
  }
  /// Sets port B's latch; output pins show it.
  void write_b(std::uint8_t value) {
    Call("DioWriteB", [&] { return DioWriteB(id_, value); });
  }
  /// The pins.
  Byte read_b() const {
    std::uint8_t out = 0;
    Call("DioReadB", [&] { return DioReadB(id_, &out); });
    return Byte{out};
  }
  /// Latch, direction.
  void write_b_long(std::uint8_t v1, std::uint8_t v2) {
    Call("DioWriteBL", [&] { return DioWriteBL(id_, v1, v2); });
    set_.b = {true, v2};
  }
  /// Pins, direction, latch.
  std::array<Byte, 3> read_b_long() const {
    std::array<std::uint8_t, 3> o{};
    Call("DioReadBL", [&] { return DioReadBL(id_, &o[0], &o[1], &o[2]); });
    return detail::AsBytes(o);
  }
  /// Watched, target.
  void set_level_b(std::uint8_t v1, std::uint8_t v2) {
    Call("DioSetLevelB", [&] { return DioSetLevelB(id_, v1, v2); });
  }
  /// Caught, at level.
  std::array<Byte, 2> read_level_b() const {
    std::array<std::uint8_t, 2> o{};
    Call("DioReadLevelB", [&] { return DioReadLevelB(id_, &o[0], &o[1]); });
    return detail::AsBytes(o);
  }
  /// Clears port B's caught bits set in `value`.
  void clear_level_b(std::uint8_t value) {
    Call("DioClrLevelB", [&] { return DioClrLevelB(id_, value); });
  }

  // ---- 12-bit values over the main pair ---------------------------------
  // Values use bits 0 to 11 (bits 0 to 5 the low port's pins 0 to 5, bits 6
  // to 11 the high port's); the board's reads can carry up to 14 bits. The
  // long forms and levels are those of the main pair, as 12-bit values.

  /// The 12-bit direction word: a 1 bit is an output.
  void set_direction12(std::uint16_t dir) {
    Call("DioSetDirE", [&] { return DioSetDirE(id_, dir); });
    set_.main = {true, true, dir, 0};
  }
  /// Sets the 12-bit latch value.
  void write12(std::uint16_t value) {
    Call("DioWriteE", [&] { return DioWriteE(id_, value); });
  }
  /// The pins as one 12-bit value (up to 14 bits: the high byte is taken whole).
  std::uint16_t read12() const {
    std::uint16_t out = 0;
    Call("DioReadE", [&] { return DioReadE(id_, &out); });
    return out;
  }
  /// Latch, direction.
  void write12_long(std::uint16_t v1, std::uint16_t v2) {
    Call("DioWriteEL", [&] { return DioWriteEL(id_, v1, v2); });
    set_.main = {true, true, v2, 0};
  }
  /// Pins, direction, latch.
  std::array<std::uint16_t, 3> read12_long() const {
    std::array<std::uint16_t, 3> o{};
    Call("DioReadEL", [&] { return DioReadEL(id_, &o[0], &o[1], &o[2]); });
    return o;
  }
  /// Watched, target.
  void set_level12(std::uint16_t v1, std::uint16_t v2) {
    Call("DioSetLevelE", [&] { return DioSetLevelE(id_, v1, v2); });
  }
  /// Caught, at level.
  std::array<std::uint16_t, 2> read_level12() const {
    std::array<std::uint16_t, 2> o{};
    Call("DioReadLevelE", [&] { return DioReadLevelE(id_, &o[0], &o[1]); });
    return o;
  }
  /// Clears the caught bits set in the 12-bit `value`.
  void clear_level12(std::uint16_t value) {
    Call("DioClrLevelE", [&] { return DioClrLevelE(id_, value); });
  }

  // ---- Pattern generator -----------------------------------------------

  /// Mode, parameter byte, type and period of the generator's output clock;
  /// the library encodes the period into a step code and a loop count.
  void set_pattern_clock(std::uint16_t mode, std::uint16_t param, std::uint16_t type, std::uint16_t period) {
    Call("DioPGOutParam", [&] { return DioPGOutParam(id_, mode, param, type, period); });
  }
  /// Loads pattern data from pattern address 0, at most 65535 bytes.
  void upload_pattern(const std::uint8_t *data, std::size_t length) {
    if (length > 0xFFFF) {
      detail::ThrowArgument(id_, "DioPGSetData", "a pattern holds at most 65535 bytes, not " + std::to_string(length));
    }
    Call("DioPGSetData", [&] { return DioPGSetData(id_, static_cast<std::uint16_t>(length), data); });
  }
  /// Any contiguous container of bytes: std::vector, std::array, std::string.
  template <typename Bytes, typename = std::enable_if_t<detail::IsByteContainer<Bytes>::value>>
  void upload_pattern(const Bytes &bytes) {
    upload_pattern(reinterpret_cast<const std::uint8_t *>(std::data(bytes)), std::size(bytes));
  }
#if defined(__cpp_lib_span)
  void upload_pattern(std::span<const std::uint8_t> bytes) { upload_pattern(bytes.data(), bytes.size()); }
#endif
  /// Starts a run; throws unless the board confirms that the generator started.
  void start_pattern(std::uint16_t word1, std::uint16_t word2, std::uint16_t word3) {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    RequireOpen("DioPGOut");
    if (DioPGOut(id_, word1, word2, word3) != 1) {
      throw Error(ErrorKind::not_started, id_, "DioPGOut", 0,
                  detail::BoardName(id_) +
                      ": DioPGOut got no confirmation that the generator started (no answer, or an answer other "
                      "than 0x80)");
    }
  }
  /// Stops the pattern run (no answer is awaited).
  void stop_pattern() {
    Call("DioPGStop", [&] { return DioPGStop(id_); });
  }
  /// The generator's state, from the link's status lines.
  PatternState pattern_status() const {
    std::uint16_t status = 0;
    Call("DioPGStatus", [&] { return DioPGStatus(id_, &status); });
    return static_cast<PatternState>(status);
  }
  /// Clears the generator's state.
  void clear_pattern_status() {
    Call("DioPGClrStatus", [&] { return DioPGClrStatus(id_); });
  }
  /// Sends one status byte (no answer is awaited).
  void send_status(std::uint8_t value) {
    Call("DioSetStatus", [&] { return DioSetStatus(id_, value); });
  }

  // ---- Option channel and maintenance ----------------------------------

  /// Sends up to 15 bytes behind the option letter and returns the first
  /// reply_length (0 to 15) bytes of the board's answer.
  std::vector<std::uint8_t> option(const std::uint8_t *request, std::size_t request_length, std::size_t reply_length) {
    if (request_length > 15) {
      detail::ThrowArgument(id_, "DioOption",
                            "a request holds at most 15 bytes, not " + std::to_string(request_length));
    }
    if (reply_length > 15) {
      detail::ThrowArgument(id_, "DioOption", "a reply holds at most 15 bytes, not " + std::to_string(reply_length));
    }
    std::vector<std::uint8_t> reply(reply_length);
    Call("DioOption", [&] {
      return DioOption(id_, static_cast<std::int32_t>(request_length), request_length ? request : nullptr,
                       static_cast<std::int32_t>(reply_length), reply_length ? reply.data() : nullptr);
    });
    return reply;
  }
  template <typename Bytes, typename = std::enable_if_t<detail::IsByteContainer<Bytes>::value>>
  /// An option request from any container of bytes; see the overload above.
  std::vector<std::uint8_t> option(const Bytes &request, std::size_t reply_length) {
    return option(reinterpret_cast<const std::uint8_t *>(std::data(request)), std::size(request), reply_length);
  }
  /// An option request written in place: `board.option({0x01, 0x02}, 2)`.
  std::vector<std::uint8_t> option(std::initializer_list<std::uint8_t> request, std::size_t reply_length) {
    return option(request.begin(), request.size(), reply_length);
  }
  /// 16 bytes of the microcontroller's data memory from a 16-bit address.
  std::array<Byte, 16> read_sram(std::uint16_t address) const {
    std::array<std::uint8_t, 16> o{};
    Call("DioGetSRAM", [&] { return DioGetSRAM(id_, address, o.data()); });
    return detail::AsBytes(o);
  }
  /// The microcontroller's 32-byte register block.
  std::array<Byte, 32> read_registers() const {
    std::array<std::uint8_t, 32> o{};
    Call("DioGetRegis", [&] { return DioGetRegis(id_, o.data()); });
    return detail::AsBytes(o);
  }
  /// One byte from an I/O location.
  Byte read_io(std::uint8_t address) const {
    std::uint8_t out = 0;
    Call("DioGetIO", [&] { return DioGetIO(id_, address, &out); });
    return Byte{out};
  }
  /// Starts the firmware's boot loader with exactly 7 bytes of text.
  void start_boot_loader(std::string_view text) {
    if (text.size() != 7) {
      detail::ThrowArgument(id_, "DioRunBTLD", "the boot text is exactly 7 bytes, not " + std::to_string(text.size()));
    }
    Call("DioRunBTLD", [&] { return DioRunBTLD(id_, text.data()); });
  }

 private:
  bool Holds() const noexcept { return open_ && generation_ == detail::CloseAllRuns().load(); }

  void RequireOpen(const char *operation) const {
    if (!Holds()) {
      throw Error(ErrorKind::not_open, id_, operation, 0, detail::BoardName(id_) + " is not open (" + operation + ")");
    }
  }

  /// One C call under the library's lock; a result other than 1 throws. The
  /// board is checked under the lock too, so that a close_all from another
  /// thread either comes first (not_open) or after the call.
  /// With the reconnect option, a failed call reopens the board and is
  /// retried once.
  template <typename F>
  void Call(const char *operation, F &&call) const {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    RequireOpen(operation);
    if (lost_ && !Reconnect()) ThrowLost(operation);
    std::int32_t result = call();
    if (result != 1 && options_.reconnect) {
      if (!Reconnect()) ThrowLost(operation);
      result = call();
    }
    if (result != 1) detail::ThrowNoAnswer(id_, operation, result);
  }

  [[noreturn]] void ThrowLost(const char *operation) const {
    throw Error(ErrorKind::no_answer, id_, operation, 0,
                detail::BoardName(id_) + " did not answer " + operation +
                    ", and was not found again (reconnect: is it plugged in?)");
  }

  /// Closes the board and opens it again, then sets what this Board last
  /// set of directions and level mode. Under the library's lock.
  bool Reconnect() const {
    if (!lost_) DioClose(id_);
    lost_ = true;
    if (DioOpen(id_) != id_) return false;
    lost_ = false;
    bool restored = true;
    if (set_.main.set) {
      restored &= (set_.main.twelve ? DioSetDirE(id_, set_.main.value1)
                                    : DioSetDir(id_, static_cast<std::uint8_t>(set_.main.value1),
                                                static_cast<std::uint8_t>(set_.main.value2))) == 1;
    }
    if (set_.a.set) restored &= DioSetDirA(id_, set_.a.value) == 1;
    if (set_.b.set) restored &= DioSetDirB(id_, set_.b.value) == 1;
    if (set_.mode.set) restored &= DioLevelMode(id_, set_.mode.value1, set_.mode.value2) == 1;
    return restored;
  }

  void CloseQuietly() noexcept {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    if (Holds() && !lost_) DioClose(id_);
    open_ = false;
  }

  /// What this Board last set, for a reconnect to set again.
  struct MainDirection {
    bool set = false, twelve = false;
    std::uint16_t value1 = 0, value2 = 0;
  };
  struct PortDirection {
    bool set = false;
    std::uint8_t value = 0;
  };
  struct LevelMode {
    bool set = false;
    std::uint8_t value1 = 0, value2 = 0;
  };
  struct Remembered {
    MainDirection main;
    PortDirection a, b;
    LevelMode mode;
  };

  int id_;
  bool open_ = false;
  std::uint64_t generation_ = 0;
  BoardOptions options_;
  mutable bool lost_ = false;  // reconnect closed the board and has not found it again
  Remembered set_;
};

}  // namespace halvex

#endif  // HALVEX_HPP

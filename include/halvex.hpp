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

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <mutex>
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

// What kind of failure an Error reports.
enum class ErrorKind {
  invalid_id,        // the device ID is not in 0 to 127
  already_open,      // DioOpen: this process has the ID open already
  not_found,         // DioOpen: no attached board holds this ID
  not_open,          // the Board object holds no open board (closed or moved from)
  no_answer,         // the board did not answer, or the link reported an error
  not_started,       // DioPGOut: no confirmation that the generator started
  close_failed,      // DioClose: the driver reported an error (the board is closed anyway)
  invalid_argument,  // an argument the C call cannot carry (too long, wrong size)
};

class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, int board, std::string operation, int result, const std::string &message)
      : std::runtime_error(message), kind_(kind), board_(board), operation_(std::move(operation)), result_(result) {}

  ErrorKind kind() const noexcept { return kind_; }
  // The device ID the failed call addressed; -1 for calls without one.
  int board() const noexcept { return board_; }
  // The C entry point that failed, such as "DioReadL".
  const std::string &operation() const noexcept { return operation_; }
  // What the C entry point returned (0 unless it has results of its own).
  int result() const noexcept { return result_; }

 private:
  ErrorKind kind_;
  int board_;
  std::string operation_;
  int result_;
};

// The one lock that every call through this header takes.
inline std::recursive_mutex &library_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// "1.2.3.4" for a packed firmware version, most significant byte first.
inline std::string format_version(std::uint32_t version) {
  return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFFu) + "." +
         std::to_string((version >> 8) & 0xFFu) + "." + std::to_string(version & 0xFFu);
}

// The identity a board reports: its ID byte and its second identity byte.
struct Identity {
  int id_byte;
  int id_byte2;
};

// What the pattern generator reports through the link's status lines.
enum class PatternState : std::uint16_t {
  none = 0,
  dcd = 32,  // the board raised DCD
  dsr = 64,  // the board raised DSR
  ri = 128,  // the board raised RI
};

namespace detail {

inline std::string BoardName(int id) { return "board " + std::to_string(id); }

// How many times Board::close_all has run: a Board opened before the last
// run holds its board no more, even when the same ID has been opened again.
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

template <typename C, typename = void>
struct IsByteContainer : std::false_type {};
template <typename C>
struct IsByteContainer<
    C, std::void_t<decltype(std::data(std::declval<const C &>())), decltype(std::size(std::declval<const C &>()))>>
    : std::bool_constant<sizeof(*std::data(std::declval<const C &>())) == 1 &&
                         std::is_integral_v<std::remove_cv_t<
                             std::remove_reference_t<decltype(*std::data(std::declval<const C &>()))>>>> {};

}  // namespace detail

// One open board. Move-only: the object that opened the board closes it.
class Board {
 public:
  // Opens the board that holds this device ID.
  explicit Board(int id) : id_(id) {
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
  Board(Board &&other) noexcept
      : id_(other.id_), open_(std::exchange(other.open_, false)), generation_(other.generation_) {}
  Board &operator=(Board &&other) noexcept {
    if (this != &other) {
      CloseQuietly();
      id_ = other.id_;
      open_ = std::exchange(other.open_, false);
      generation_ = other.generation_;
    }
    return *this;
  }
  ~Board() { CloseQuietly(); }

  int id() const noexcept { return id_; }
  bool is_open() const noexcept { return Holds(); }
  explicit operator bool() const noexcept { return Holds(); }

  // Closes the board; the object then holds none. Throws when the driver
  // reported an error on close (the board is closed all the same).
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

  // Closes every board of the process, those of every Board object too:
  // they then hold none. False if a close reported an error.
  static bool close_all() {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    ++detail::CloseAllRuns();
    return DioCloseAll() == 1;
  }

  // ---- Identity --------------------------------------------------------

  Identity identity() const {
    std::int32_t idByte = -1;
    std::int32_t idByte2 = -1;
    Call("DioGetID", [&] { return DioGetID(id_, &idByte, &idByte2); });
    return {idByte, idByte2};
  }
  // The packed firmware version (see format_version). A board that reports
  // 0.0.0.0 cannot be told from one that did not answer; both throw.
  std::uint32_t version() const {
    std::int32_t version = 0;
    Call("DioGetVersion", [&] {
      version = DioGetVersion(id_);
      return version != 0 ? 1 : 0;
    });
    return static_cast<std::uint32_t>(version);
  }
  void reset() {
    Call("DioReset", [&] { return DioReset(id_); });
  }

  // ---- Main port pair --------------------------------------------------

  void set_direction(std::uint8_t dir1, std::uint8_t dir2) {
    Call("DioSetDir", [&] { return DioSetDir(id_, dir1, dir2); });
  }
  void write(std::uint8_t value1, std::uint8_t value2) {
    Call("DioWrite", [&] { return DioWrite(id_, value1, value2); });
  }
  std::array<std::uint8_t, 2> read() const {
    std::array<std::uint8_t, 2> out{};
    Call("DioRead", [&] { return DioRead(id_, &out[0], &out[1]); });
    return out;
  }
  void write_long(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3, std::uint8_t v4) {
    Call("DioWriteL", [&] { return DioWriteL(id_, v1, v2, v3, v4); });
  }
  std::array<std::uint8_t, 6> read_long() const {
    std::array<std::uint8_t, 6> o{};
    Call("DioReadL", [&] { return DioReadL(id_, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]); });
    return o;
  }
  void set_level_mode(std::uint8_t mode1, std::uint8_t mode2) {
    Call("DioLevelMode", [&] { return DioLevelMode(id_, mode1, mode2); });
  }
  void set_level(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3, std::uint8_t v4) {
    Call("DioSetLevel", [&] { return DioSetLevel(id_, v1, v2, v3, v4); });
  }
  std::array<std::uint8_t, 4> read_level() const {
    std::array<std::uint8_t, 4> o{};
    Call("DioReadLevel", [&] { return DioReadLevel(id_, &o[0], &o[1], &o[2], &o[3]); });
    return o;
  }
  void clear_level(std::uint8_t v1, std::uint8_t v2) {
    Call("DioClrLevel", [&] { return DioClrLevel(id_, v1, v2); });
  }

  // ---- Port A ----------------------------------------------------------

  void set_direction_a(std::uint8_t dir) {
    Call("DioSetDirA", [&] { return DioSetDirA(id_, dir); });
  }
  void write_a(std::uint8_t value) {
    Call("DioWriteA", [&] { return DioWriteA(id_, value); });
  }
  std::uint8_t read_a() const {
    std::uint8_t out = 0;
    Call("DioReadA", [&] { return DioReadA(id_, &out); });
    return out;
  }
  void write_a_long(std::uint8_t v1, std::uint8_t v2) {
    Call("DioWriteAL", [&] { return DioWriteAL(id_, v1, v2); });
  }
  std::array<std::uint8_t, 3> read_a_long() const {
    std::array<std::uint8_t, 3> o{};
    Call("DioReadAL", [&] { return DioReadAL(id_, &o[0], &o[1], &o[2]); });
    return o;
  }
  void set_level_a(std::uint8_t v1, std::uint8_t v2) {
    Call("DioSetLevelA", [&] { return DioSetLevelA(id_, v1, v2); });
  }
  std::array<std::uint8_t, 2> read_level_a() const {
    std::array<std::uint8_t, 2> o{};
    Call("DioReadLevelA", [&] { return DioReadLevelA(id_, &o[0], &o[1]); });
    return o;
  }
  void clear_level_a(std::uint8_t value) {
    Call("DioClrLevelA", [&] { return DioClrLevelA(id_, value); });
  }

  // ---- Port B ----------------------------------------------------------

  void set_direction_b(std::uint8_t dir) {
    Call("DioSetDirB", [&] { return DioSetDirB(id_, dir); });
  }
  void write_b(std::uint8_t value) {
    Call("DioWriteB", [&] { return DioWriteB(id_, value); });
  }
  std::uint8_t read_b() const {
    std::uint8_t out = 0;
    Call("DioReadB", [&] { return DioReadB(id_, &out); });
    return out;
  }
  void write_b_long(std::uint8_t v1, std::uint8_t v2) {
    Call("DioWriteBL", [&] { return DioWriteBL(id_, v1, v2); });
  }
  std::array<std::uint8_t, 3> read_b_long() const {
    std::array<std::uint8_t, 3> o{};
    Call("DioReadBL", [&] { return DioReadBL(id_, &o[0], &o[1], &o[2]); });
    return o;
  }
  void set_level_b(std::uint8_t v1, std::uint8_t v2) {
    Call("DioSetLevelB", [&] { return DioSetLevelB(id_, v1, v2); });
  }
  std::array<std::uint8_t, 2> read_level_b() const {
    std::array<std::uint8_t, 2> o{};
    Call("DioReadLevelB", [&] { return DioReadLevelB(id_, &o[0], &o[1]); });
    return o;
  }
  void clear_level_b(std::uint8_t value) {
    Call("DioClrLevelB", [&] { return DioClrLevelB(id_, value); });
  }

  // ---- 12-bit values over the main pair ---------------------------------
  // Values use bits 0 to 11; the board's reads can carry up to 14 bits.

  void set_direction12(std::uint16_t dir) {
    Call("DioSetDirE", [&] { return DioSetDirE(id_, dir); });
  }
  void write12(std::uint16_t value) {
    Call("DioWriteE", [&] { return DioWriteE(id_, value); });
  }
  std::uint16_t read12() const {
    std::uint16_t out = 0;
    Call("DioReadE", [&] { return DioReadE(id_, &out); });
    return out;
  }
  void write12_long(std::uint16_t v1, std::uint16_t v2) {
    Call("DioWriteEL", [&] { return DioWriteEL(id_, v1, v2); });
  }
  std::array<std::uint16_t, 3> read12_long() const {
    std::array<std::uint16_t, 3> o{};
    Call("DioReadEL", [&] { return DioReadEL(id_, &o[0], &o[1], &o[2]); });
    return o;
  }
  void set_level12(std::uint16_t v1, std::uint16_t v2) {
    Call("DioSetLevelE", [&] { return DioSetLevelE(id_, v1, v2); });
  }
  std::array<std::uint16_t, 2> read_level12() const {
    std::array<std::uint16_t, 2> o{};
    Call("DioReadLevelE", [&] { return DioReadLevelE(id_, &o[0], &o[1]); });
    return o;
  }
  void clear_level12(std::uint16_t value) {
    Call("DioClrLevelE", [&] { return DioClrLevelE(id_, value); });
  }

  // ---- Pattern generator -----------------------------------------------

  // Mode, parameter byte, type and period of the generator's output clock;
  // the library encodes the period into a step code and a loop count.
  void set_pattern_clock(std::uint16_t mode, std::uint16_t param, std::uint16_t type, std::uint16_t period) {
    Call("DioPGOutParam", [&] { return DioPGOutParam(id_, mode, param, type, period); });
  }
  // Loads pattern data from pattern address 0, at most 65535 bytes.
  void upload_pattern(const std::uint8_t *data, std::size_t length) {
    if (length > 0xFFFF) {
      detail::ThrowArgument(id_, "DioPGSetData", "a pattern holds at most 65535 bytes, not " + std::to_string(length));
    }
    Call("DioPGSetData", [&] { return DioPGSetData(id_, static_cast<std::uint16_t>(length), data); });
  }
  // Any contiguous container of bytes: std::vector, std::array, std::string.
  template <typename Bytes, typename = std::enable_if_t<detail::IsByteContainer<Bytes>::value>>
  void upload_pattern(const Bytes &bytes) {
    upload_pattern(reinterpret_cast<const std::uint8_t *>(std::data(bytes)), std::size(bytes));
  }
#if defined(__cpp_lib_span)
  void upload_pattern(std::span<const std::uint8_t> bytes) { upload_pattern(bytes.data(), bytes.size()); }
#endif
  // Starts a run; throws unless the board confirms that the generator started.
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
  void stop_pattern() {
    Call("DioPGStop", [&] { return DioPGStop(id_); });
  }
  PatternState pattern_status() const {
    std::uint16_t status = 0;
    Call("DioPGStatus", [&] { return DioPGStatus(id_, &status); });
    return static_cast<PatternState>(status);
  }
  void clear_pattern_status() {
    Call("DioPGClrStatus", [&] { return DioPGClrStatus(id_); });
  }
  void send_status(std::uint8_t value) {
    Call("DioSetStatus", [&] { return DioSetStatus(id_, value); });
  }

  // ---- Option channel and maintenance ----------------------------------

  // Sends up to 15 bytes behind the option letter and returns the first
  // reply_length (0 to 15) bytes of the board's answer.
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
  std::vector<std::uint8_t> option(const Bytes &request, std::size_t reply_length) {
    return option(reinterpret_cast<const std::uint8_t *>(std::data(request)), std::size(request), reply_length);
  }
  std::vector<std::uint8_t> option(std::initializer_list<std::uint8_t> request, std::size_t reply_length) {
    return option(request.begin(), request.size(), reply_length);
  }
  // 16 bytes of the microcontroller's data memory from a 16-bit address.
  std::array<std::uint8_t, 16> read_sram(std::uint16_t address) const {
    std::array<std::uint8_t, 16> o{};
    Call("DioGetSRAM", [&] { return DioGetSRAM(id_, address, o.data()); });
    return o;
  }
  // The microcontroller's 32-byte register block.
  std::array<std::uint8_t, 32> read_registers() const {
    std::array<std::uint8_t, 32> o{};
    Call("DioGetRegis", [&] { return DioGetRegis(id_, o.data()); });
    return o;
  }
  // One byte from an I/O location.
  std::uint8_t read_io(std::uint8_t address) const {
    std::uint8_t out = 0;
    Call("DioGetIO", [&] { return DioGetIO(id_, address, &out); });
    return out;
  }
  // Starts the firmware's boot loader with exactly 7 bytes of text.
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

  // One C call under the library's lock; a result other than 1 throws. The
  // board is checked under the lock too, so that a close_all from another
  // thread either comes first (not_open) or after the call.
  template <typename F>
  void Call(const char *operation, F &&call) const {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    RequireOpen(operation);
    const std::int32_t result = call();
    if (result != 1) detail::ThrowNoAnswer(id_, operation, result);
  }

  void CloseQuietly() noexcept {
    std::lock_guard<std::recursive_mutex> lock(library_mutex());
    if (Holds()) DioClose(id_);
    open_ = false;
  }

  int id_;
  bool open_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace halvex

#endif  // HALVEX_HPP

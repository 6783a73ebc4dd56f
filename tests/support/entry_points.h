// The 59 entry points as the tests and benchmarks see them, in one table:
// the fuzzer, the after-load test, the fault sweep, the benchmark cases and
// the Windows suite iterate it. (tests/abi/exports.txt and the .def files
// list the exported names on their own: they are the ABI's golden copies.)
//
// HALVEX_ENTRY_POINTS(X) calls X(name, shape, letter, sub, request, reply,
// buffer, onFailure) once per entry point, in the order of halvex.h:
//   shape      what one call does on an open board (Shape below)
//   letter     the first byte of its request (0 for none)
//   sub        the option channel's sub-command, the request's second byte
//              (0 for none)
//   request    the length of its request; of one chunk for the upload (at
//              most), 0 where the caller sets it
//   reply      the length of the reply it reads, 0 for none or where the
//              caller sets it
//   buffer     the size of its one output buffer, 0 when its outputs are
//              single values (each pointer parameter one output)
//   onFailure  what a failed call leaves in its outputs (OnFailure below)
// The arguments themselves are the parameters of the declaration in
// halvex.h: Invoke (below) makes a call from any source of values.
#ifndef HALVEX_TESTS_SUPPORT_ENTRY_POINTS_H
#define HALVEX_TESTS_SUPPORT_ENTRY_POINTS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "halvex.h"

namespace entry {

enum class Shape : uint8_t {
  Open,         // DioOpen: the search
  Close,        // DioClose: one close
  CloseAll,     // DioCloseAll: a close per slot
  Command,      // a request and its one-byte acknowledgement: 1 when it came
  Read,         // a request and a reply stored in the outputs: 1 when it came
  Version,      // a request and a four-byte reply returned, most significant first
  Confirm,      // a request and a one-byte reply: 1 when it is 0x80
  Send,         // a request without reply: 1 when it was written whole
  Status,       // the modem lines, no request
  Upload,       // chunks of data, each acknowledged
  Option,       // a request and reply of the lengths the caller gives
  Placeholder,  // returns 0 without a driver call
};

enum class OnFailure : uint8_t {
  Anything,             // the outputs may hold anything
  Untouched,            // the outputs are left as they were
  UntouchedUnlessRead,  // left as they were unless a read was made
  IdMark,               // the first output holds -1, the second is left
};

// clang-format off
#define HALVEX_ENTRY_POINTS(X)                                                       \
  X(DioOpen,        Open,        '@',  0,   1,  2,  0, Anything)                      \
  X(DioClose,       Close,        0,   0,   0,  0,  0, Anything)                      \
  X(DioCloseAll,    CloseAll,     0,   0,   0,  0,  0, Anything)                      \
  X(DioGetID,       Read,        '@',  0,   1,  2,  0, IdMark)                        \
  X(DioGetVersion,  Version,     'A',  0,   1,  4,  0, Anything)                      \
  X(DioReset,       Command,     'B',  0,   1,  1,  0, Anything)                      \
  X(DioSetDir,      Command,     'F',  0,   3,  1,  0, Anything)                      \
  X(DioRead,        Read,        'G',  0,   1,  2,  0, Anything)                      \
  X(DioReadL,       Read,        'H',  0,   1,  6,  0, Anything)                      \
  X(DioWrite,       Command,     'I',  0,   3,  1,  0, Anything)                      \
  X(DioWriteL,      Command,     'J',  0,   5,  1,  0, Anything)                      \
  X(DioLevelMode,   Command,     'C',  0,   3,  1,  0, Anything)                      \
  X(DioSetLevel,    Command,     'K',  0,   5,  1,  0, Anything)                      \
  X(DioReadLevel,   Read,        'L',  0,   1,  4,  0, Anything)                      \
  X(DioClrLevel,    Command,     'M',  0,   3,  1,  0, Anything)                      \
  X(DioSetDirA,     Command,     'N',  0,   2,  1,  0, Anything)                      \
  X(DioReadA,       Read,        'O',  0,   1,  1,  0, Anything)                      \
  X(DioReadAL,      Read,        'P',  0,   1,  3,  0, Anything)                      \
  X(DioWriteA,      Command,     'Q',  0,   2,  1,  0, Anything)                      \
  X(DioWriteAL,     Command,     'R',  0,   3,  1,  0, Anything)                      \
  X(DioSetLevelA,   Command,     'S',  0,   3,  1,  0, Anything)                      \
  X(DioReadLevelA,  Read,        'T',  0,   1,  2,  0, Anything)                      \
  X(DioClrLevelA,   Command,     'U',  0,   2,  1,  0, Anything)                      \
  X(DioSetDirB,     Command,     'V',  0,   2,  1,  0, Anything)                      \
  X(DioReadB,       Read,        'W',  0,   1,  1,  0, Anything)                      \
  X(DioReadBL,      Read,        'X',  0,   1,  3,  0, Anything)                      \
  X(DioWriteB,      Command,     'Y',  0,   2,  1,  0, Anything)                      \
  X(DioWriteBL,     Command,     'Z',  0,   3,  1,  0, Anything)                      \
  X(DioSetLevelB,   Command,     '[',  0,   3,  1,  0, Anything)                      \
  X(DioReadLevelB,  Read,        '\\', 0,   1,  2,  0, Anything)                      \
  X(DioClrLevelB,   Command,     ']',  0,   2,  1,  0, Anything)                      \
  X(DioSetDirE,     Command,     'F',  0,   3,  1,  0, Anything)                      \
  X(DioReadE,       Read,        'G',  0,   1,  2,  0, Anything)                      \
  X(DioReadEL,      Read,        'H',  0,   1,  6,  0, Anything)                      \
  X(DioWriteE,      Command,     'I',  0,   3,  1,  0, Anything)                      \
  X(DioWriteEL,     Command,     'J',  0,   5,  1,  0, Anything)                      \
  X(DioSetLevelE,   Command,     'K',  0,   5,  1,  0, Anything)                      \
  X(DioReadLevelE,  Read,        'L',  0,   1,  4,  0, Anything)                      \
  X(DioClrLevelE,   Command,     'M',  0,   3,  1,  0, Anything)                      \
  X(DioPGOutParam,  Command,     '_',  0,  11,  1,  0, Anything)                      \
  X(DioPGSetData,   Upload,      0x60, 0,  24,  1,  0, Anything)                      \
  X(DioPGOut,       Confirm,     'b',  0,   8,  1,  0, Anything)                      \
  X(DioPGStop,      Send,        'g',  0,   1,  0,  0, Anything)                      \
  X(DioPGStatus,    Status,       0,   0,   0,  0,  0, Untouched)                     \
  X(DioPGClrStatus, Command,     'h',  0,   1,  1,  0, Anything)                      \
  X(DioSetStatus,   Send,        '{',  0,   2,  0,  0, Anything)                      \
  X(DioPGInParam,   Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGSetStart,  Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioGenCmd1,     Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGMemory,    Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGGetData,   Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGIn,        Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGRamToRom,  Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioPGRomToRam,  Placeholder,  0,   0,   0,  0,  0, Anything)                      \
  X(DioOption,      Option,      'D',  0,   0,  0,  0, Untouched)                     \
  X(DioGetSRAM,     Read,        'D', 'x',  5, 16, 16, Anything)                      \
  X(DioGetRegis,    Read,        'D', 'y',  3, 32, 32, Anything)                      \
  X(DioGetIO,       Read,        'D', 'z',  3,  1,  0, UntouchedUnlessRead)           \
  X(DioRunBTLD,     Command,     'D', '}',  9,  1,  0, Anything)
// clang-format on

struct Row {
  std::string_view name;
  Shape shape;
  uint8_t letter;
  uint8_t sub;
  uint32_t request;
  uint32_t reply;
  uint32_t buffer;
  OnFailure onFailure;
  std::size_t parameters;  // how many the declaration takes
};

// The number of parameters of an entry point, plus one, as the size of an
// array type: read with sizeof, the entry point's address is never taken
// (on Windows it is no constant).
template <typename R, typename... A>
char (&Arity(R(HALVEX_CALL *)(A...)))[sizeof...(A) + 1];

#define HALVEX_ENTRY_ROW(name, shape, letter, sub, request, reply, buffer, onFailure) \
  Row{#name, Shape::shape, letter, sub, request, reply, buffer, OnFailure::onFailure, sizeof(Arity(&::name)) - 1},
inline constexpr Row kRows[] = {HALVEX_ENTRY_POINTS(HALVEX_ENTRY_ROW)};
#undef HALVEX_ENTRY_ROW
inline constexpr std::size_t kCount = std::size(kRows);
static_assert(kCount == 59);

constexpr std::span<const Row> Rows() { return kRows; }
constexpr const Row *Find(std::string_view name) {
  for (const Row &row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The length of the reply a board gives to a whole request (0 for none): the
// row whose request it is. A request no row describes is acknowledged with
// one byte.
constexpr uint32_t ReplyLength(const uint8_t *request, std::size_t length) {
  if (length == 0) return 0;
  for (const Row &row : kRows) {
    if (row.letter != request[0] || row.request == 0 || row.shape == Shape::Upload) continue;
    if (row.sub != 0 && (length < 2 || request[1] != row.sub)) continue;
    if (row.request == length) return row.reply;
  }
  return 1;
}

// Invoke(fn, id, source): calls the entry point with the device ID and, for
// every other parameter in order, source.template Get<T>() for its type T.
// The values are taken in order from left to right.
template <typename Source, typename... A>
int32_t Invoke(int32_t(HALVEX_CALL *fn)(int32_t, A...), int32_t id, Source &source) {
  std::tuple<int32_t, A...> args{id, source.template Get<A>()...};
  return std::apply(fn, args);
}
template <typename Source>
int32_t Invoke(int32_t(HALVEX_CALL *fn)(), int32_t, Source &) {
  return fn();
}

}  // namespace entry

#endif  // HALVEX_TESTS_SUPPORT_ENTRY_POINTS_H

// The two shapes of every port entry point: a command (letter and value
// bytes, answered by one acknowledgement byte) and a read (the letter alone,
// answered by a fixed number of bytes).
#ifndef HALVEX_PORT_PORT_SHAPES_H
#define HALVEX_PORT_PORT_SHAPES_H

#include <cstdint>

#include "device/device.h"

namespace halvex::port {

// One row of the port table: the letter and how many bytes follow it in the
// request (a command) or come back (a read).
struct PortOp {
  uint8_t letter;
  uint8_t bytes;
};

// Each port runs its letters in this order from its first letter.
enum Operation : uint8_t { kSetDir, kRead, kReadL, kWrite, kWriteL, kSetLevel, kReadLevel, kClrLevel };

// Bytes carried by ports A and B for each operation; the main pair carries
// twice as many.
inline constexpr uint8_t kSingleBytes[] = {1, 1, 3, 1, 2, 2, 2, 1};

inline constexpr uint8_t kMainFirst = 'F';   // F to M
inline constexpr uint8_t kPortAFirst = 'N';  // N to U
inline constexpr uint8_t kPortBFirst = 'V';  // V to ]

constexpr PortOp Main(Operation op) { return {uint8_t(kMainFirst + op), uint8_t(2 * kSingleBytes[op])}; }
constexpr PortOp PortA(Operation op) { return {uint8_t(kPortAFirst + op), kSingleBytes[op]}; }
constexpr PortOp PortB(Operation op) { return {uint8_t(kPortBFirst + op), kSingleBytes[op]}; }
inline constexpr PortOp kLevelMode = {'C', 2};

static_assert(Main(kClrLevel).letter == 'M' && PortA(kClrLevel).letter == 'U' && PortB(kClrLevel).letter == ']');
static_assert(Main(kReadL).bytes == 6 && PortA(kReadL).bytes == 3 && Main(kWriteL).bytes == 4);

// Letter and value bytes, then one acknowledgement byte of any value.
template <PortOp op, typename... Values>
int32_t Command(int32_t id, Values... values) {
  static_assert(sizeof...(Values) == op.bytes, "a command carries the table's number of value bytes");
  CommandBuffer[0] = op.letter;
  uint8_t *next = CommandBuffer + 1;
  ((*next++ = static_cast<uint8_t>(values)), ...);
  return Exchange(id, 1 + op.bytes, 1) ? 1 : 0;
}

// The letter alone, then op.bytes reply bytes left in the ReplyBuffer.
template <PortOp op>
bool Query(int32_t id) {
  CommandBuffer[0] = op.letter;
  return Exchange(id, 1, op.bytes);
}

// A read whose reply bytes go one to each output, in reply order.
template <PortOp op, typename... Outputs>
int32_t Read(int32_t id, Outputs *...outputs) {
  static_assert(sizeof...(Outputs) == op.bytes, "a read stores one reply byte through each output");
  if (!Query<op>(id)) return 0;
  const uint8_t *next = ReplyBuffer;
  ((*outputs = *next++), ...);
  return 1;
}

}  // namespace halvex::port

#endif  // HALVEX_PORT_PORT_SHAPES_H

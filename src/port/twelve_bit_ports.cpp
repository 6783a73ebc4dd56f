// The eight 12-bit entry points: the main pair's requests, each value split
// into two 6-bit bytes and each pair of reply bytes joined.
#include <cstddef>

#include "halvex.h"
#include "port/port_shapes.h"
#include "port/twelve_bit.h"
#include "trace/trace.h"

namespace halvex::port {
namespace {

// Which reply bytes form each output: low byte first.
struct Pair {
  uint8_t low;
  uint8_t high;
};
constexpr Pair kReadEPairs[] = {{0, 1}};
constexpr Pair kReadELPairs[] = {{0, 1}, {2, 4}, {3, 5}};  // not 2 and 3
constexpr Pair kReadLevelEPairs[] = {{0, 1}, {2, 3}};

// The reply 01 02 03 04 05 06 reads as 0x81, 0x143, 0x184 through DioReadEL
// and its first four bytes as 0x81, 0x103 through DioReadLevelE.
constexpr uint16_t JoinReply(const uint8_t *reply, Pair pair) { return Join(reply[pair.low], reply[pair.high]); }
constexpr uint8_t kExampleReply[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
static_assert(JoinReply(kExampleReply, kReadELPairs[0]) == 0x81 && JoinReply(kExampleReply, kReadELPairs[1]) == 0x143 &&
              JoinReply(kExampleReply, kReadELPairs[2]) == 0x184);
static_assert(JoinReply(kExampleReply, kReadLevelEPairs[0]) == 0x81 &&
              JoinReply(kExampleReply, kReadLevelEPairs[1]) == 0x103);

template <PortOp op, std::size_t N, typename... Outputs>
int32_t ReadJoined(int32_t id, const Pair (&pairs)[N], Outputs *...outputs) {
  static_assert(sizeof...(Outputs) == N && 2 * N == op.bytes, "every reply byte feeds one output");
  if (!Query<op>(id)) return 0;
  const Pair *pair = pairs;
  ((*outputs = Join(ReplyBuffer[pair->low], ReplyBuffer[pair->high]), ++pair), ...);
  return 1;
}

}  // namespace
}  // namespace halvex::port

using namespace halvex::port;

extern "C" {

HALVEX_API int32_t HALVEX_CALL DioSetDirE(int32_t id, uint16_t v) {
  HALVEX_TRACE_ENTRY(DioSetDirE, id, v);
  return Command<Main(kSetDir)>(id, Low6(v), High6(v));
}
HALVEX_API int32_t HALVEX_CALL DioReadE(int32_t id, uint16_t *o) {
  HALVEX_TRACE_ENTRY(DioReadE, id, o);
  return ReadJoined<Main(kRead)>(id, kReadEPairs, o);
}
HALVEX_API int32_t HALVEX_CALL DioReadEL(int32_t id, uint16_t *o1, uint16_t *o2, uint16_t *o3) {
  HALVEX_TRACE_ENTRY(DioReadEL, id, o1, o2, o3);
  return ReadJoined<Main(kReadL)>(id, kReadELPairs, o1, o2, o3);
}
HALVEX_API int32_t HALVEX_CALL DioWriteE(int32_t id, uint16_t v) {
  HALVEX_TRACE_ENTRY(DioWriteE, id, v);
  return Command<Main(kWrite)>(id, Low6(v), High6(v));
}
HALVEX_API int32_t HALVEX_CALL DioWriteEL(int32_t id, uint16_t v1, uint16_t v2) {
  HALVEX_TRACE_ENTRY(DioWriteEL, id, v1, v2);
  return Command<Main(kWriteL)>(id, Low6(v1), High6(v1), Low6(v2), High6(v2));
}
HALVEX_API int32_t HALVEX_CALL DioSetLevelE(int32_t id, uint16_t v1, uint16_t v2) {
  HALVEX_TRACE_ENTRY(DioSetLevelE, id, v1, v2);
  return Command<Main(kSetLevel)>(id, Low6(v1), High6(v1), Low6(v2), High6(v2));
}
HALVEX_API int32_t HALVEX_CALL DioReadLevelE(int32_t id, uint16_t *o1, uint16_t *o2) {
  HALVEX_TRACE_ENTRY(DioReadLevelE, id, o1, o2);
  return ReadJoined<Main(kReadLevel)>(id, kReadLevelEPairs, o1, o2);
}
HALVEX_API int32_t HALVEX_CALL DioClrLevelE(int32_t id, uint16_t v) {
  HALVEX_TRACE_ENTRY(DioClrLevelE, id, v);
  return Command<Main(kClrLevel)>(id, Low6(v), High6(v));
}

}  // extern "C"

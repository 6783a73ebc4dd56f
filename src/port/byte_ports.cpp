// The 25 byte-wide port entry points: main pair, port A, port B.
#include "halvex.h"
#include "port/port_shapes.h"
#include "trace/trace.h"

using namespace halvex::port;

extern "C" {

// Main pair.
HALVEX_API int32_t HALVEX_CALL DioSetDir(int32_t id, uint8_t v1, uint8_t v2) {
  // This has to come first: with the trace on it calls the function again through Traced, and
  // Enter clears Active so that the second call runs the body below.
  HALVEX_TRACE_ENTRY(DioSetDir, id, v1, v2);
  // Main gives 'F' + 0 and twice the single-port count, 2 * 1, so the request is 'F', v1, v2. A
  // wrong number of values fails to compile.
  return Command<Main(kSetDir)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioRead(int32_t id, uint8_t *o1, uint8_t *o2) {
  HALVEX_TRACE_ENTRY(DioRead, id, o1, o2);
  // The outputs are stored after the whole exchange succeeds; on failure they keep their old
  // contents.
  return Read<Main(kRead)>(id, o1, o2);
}
HALVEX_API int32_t HALVEX_CALL DioReadL(int32_t id, uint8_t *o1, uint8_t *o2, uint8_t *o3, uint8_t *o4, uint8_t *o5,
                                        uint8_t *o6) {
  // The rerun passes this list on as it stands, so two swapped outputs would compile and mix up
  // the results only while tracing.
  HALVEX_TRACE_ENTRY(DioReadL, id, o1, o2, o3, o4, o5, o6);
  // Operation 2 gives 'H' and 2 * 3 = 6 reply bytes, stored to o1 through o6 in reply order.
  return Read<Main(kReadL)>(id, o1, o2, o3, o4, o5, o6);
}
HALVEX_API int32_t HALVEX_CALL DioWrite(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioWrite, id, v1, v2);
  return Command<Main(kWrite)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioWriteL(int32_t id, uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4) {
  HALVEX_TRACE_ENTRY(DioWriteL, id, v1, v2, v3, v4);
  return Command<Main(kWriteL)>(id, v1, v2, v3, v4);
}
HALVEX_API int32_t HALVEX_CALL DioLevelMode(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioLevelMode, id, v1, v2);
  // This row stands alone: its letter 'C' lies outside the runs of the three ports, so it is not
  // wrapped in Main.
  return Command<kLevelMode>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioSetLevel(int32_t id, uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4) {
  HALVEX_TRACE_ENTRY(DioSetLevel, id, v1, v2, v3, v4);
  return Command<Main(kSetLevel)>(id, v1, v2, v3, v4);
}
HALVEX_API int32_t HALVEX_CALL DioReadLevel(int32_t id, uint8_t *o1, uint8_t *o2, uint8_t *o3, uint8_t *o4) {
  HALVEX_TRACE_ENTRY(DioReadLevel, id, o1, o2, o3, o4);
  return Read<Main(kReadLevel)>(id, o1, o2, o3, o4);
}
HALVEX_API int32_t HALVEX_CALL DioClrLevel(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioClrLevel, id, v1, v2);
  return Command<Main(kClrLevel)>(id, v1, v2);
}

// Port A.
HALVEX_API int32_t HALVEX_CALL DioSetDirA(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioSetDirA, id, v);
  // Port A starts its run at 'N' and carries the single count, here one value byte after the
  // letter.
  return Command<PortA(kSetDir)>(id, v);
}
HALVEX_API int32_t HALVEX_CALL DioReadA(int32_t id, uint8_t *o) {
  HALVEX_TRACE_ENTRY(DioReadA, id, o);
  return Read<PortA(kRead)>(id, o);
}
HALVEX_API int32_t HALVEX_CALL DioReadAL(int32_t id, uint8_t *o1, uint8_t *o2, uint8_t *o3) {
  HALVEX_TRACE_ENTRY(DioReadAL, id, o1, o2, o3);
  // Three reply bytes, half of what DioReadL gets for the same operation.
  return Read<PortA(kReadL)>(id, o1, o2, o3);
}
HALVEX_API int32_t HALVEX_CALL DioWriteA(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioWriteA, id, v);
  return Command<PortA(kWrite)>(id, v);
}
HALVEX_API int32_t HALVEX_CALL DioWriteAL(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioWriteAL, id, v1, v2);
  // Operation 4 gives 'R' with two value bytes, a 3-byte request.
  return Command<PortA(kWriteL)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioSetLevelA(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioSetLevelA, id, v1, v2);
  return Command<PortA(kSetLevel)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioReadLevelA(int32_t id, uint8_t *o1, uint8_t *o2) {
  HALVEX_TRACE_ENTRY(DioReadLevelA, id, o1, o2);
  return Read<PortA(kReadLevel)>(id, o1, o2);
}
HALVEX_API int32_t HALVEX_CALL DioClrLevelA(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioClrLevelA, id, v);
  return Command<PortA(kClrLevel)>(id, v);
}

// Port B.
HALVEX_API int32_t HALVEX_CALL DioSetDirB(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioSetDirB, id, v);
  return Command<PortB(kSetDir)>(id, v);
}
HALVEX_API int32_t HALVEX_CALL DioReadB(int32_t id, uint8_t *o) {
  HALVEX_TRACE_ENTRY(DioReadB, id, o);
  return Read<PortB(kRead)>(id, o);
}
HALVEX_API int32_t HALVEX_CALL DioReadBL(int32_t id, uint8_t *o1, uint8_t *o2, uint8_t *o3) {
  HALVEX_TRACE_ENTRY(DioReadBL, id, o1, o2, o3);
  // 'V' + 2 is 'X', and the three reply bytes go to o1, o2 and o3.
  return Read<PortB(kReadL)>(id, o1, o2, o3);
}
HALVEX_API int32_t HALVEX_CALL DioWriteB(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioWriteB, id, v);
  return Command<PortB(kWrite)>(id, v);
}
HALVEX_API int32_t HALVEX_CALL DioWriteBL(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioWriteBL, id, v1, v2);
  return Command<PortB(kWriteL)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioSetLevelB(int32_t id, uint8_t v1, uint8_t v2) {
  HALVEX_TRACE_ENTRY(DioSetLevelB, id, v1, v2);
  // The run goes on past 'Z' in ASCII order: 'V' is 0x56, and adding 5 gives 0x5B, the letter '['.
  return Command<PortB(kSetLevel)>(id, v1, v2);
}
HALVEX_API int32_t HALVEX_CALL DioReadLevelB(int32_t id, uint8_t *o1, uint8_t *o2) {
  HALVEX_TRACE_ENTRY(DioReadLevelB, id, o1, o2);
  return Read<PortB(kReadLevel)>(id, o1, o2);
}
HALVEX_API int32_t HALVEX_CALL DioClrLevelB(int32_t id, uint8_t v) {
  HALVEX_TRACE_ENTRY(DioClrLevelB, id, v);
  // Last of the run, 0x56 + 7 = 0x5D or ']'; an operation added before kClrLevel would shift this
  // letter and trip the assertion in port_shapes.h.
  return Command<PortB(kClrLevel)>(id, v);
}

}  // extern "C"

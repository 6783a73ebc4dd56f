// Entry points of the pattern family that exist for callers but do nothing:
// they look at no argument, no board and no link, and return 0.
#include "halvex.h"
#include "trace/trace.h"

extern "C" {

// Answers 0 to calls that need no work; with the trace on, the macro first reruns the entry point
// through Traced, so the call, its arguments and the 0 still appear as lines in the trace.
HALVEX_API int32_t HALVEX_CALL DioPGInParam(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4) {
  HALVEX_TRACE_ENTRY(DioPGInParam, id, arg1, arg2, arg3, arg4);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGSetStart(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4) {
  HALVEX_TRACE_ENTRY(DioPGSetStart, id, arg1, arg2, arg3, arg4);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioGenCmd1(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4) {
  HALVEX_TRACE_ENTRY(DioGenCmd1, id, arg1, arg2, arg3, arg4);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGMemory(int32_t id, int32_t arg1, int32_t arg2) {
  HALVEX_TRACE_ENTRY(DioPGMemory, id, arg1, arg2);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGGetData(int32_t id, int32_t arg1, int32_t arg2) {
  HALVEX_TRACE_ENTRY(DioPGGetData, id, arg1, arg2);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGIn(int32_t id, int32_t arg1, int32_t arg2) {
  HALVEX_TRACE_ENTRY(DioPGIn, id, arg1, arg2);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGRamToRom(int32_t id, int32_t arg1, int32_t arg2) {
  HALVEX_TRACE_ENTRY(DioPGRamToRom, id, arg1, arg2);
  return 0;
}
HALVEX_API int32_t HALVEX_CALL DioPGRomToRam(int32_t id, int32_t arg1, int32_t arg2) {
  // The name given here must be the function's own. DioPGRamToRom has the same signature, so a
  // copied line naming it would compile, yet call and log the wrong entry point whenever the trace
  // is on.
  HALVEX_TRACE_ENTRY(DioPGRomToRam, id, arg1, arg2);
  return 0;
}

}  // extern "C"

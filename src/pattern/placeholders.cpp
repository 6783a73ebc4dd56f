// Entry points of the pattern family that exist for callers but do nothing:
// they look at no argument, no board and no link, and return 0.
#include "halvex.h"

extern "C" {

HALVEX_API int32_t HALVEX_CALL DioPGInParam(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGSetStart(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioGenCmd1(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGMemory(int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGGetData(int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGIn(int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGRamToRom(int32_t, int32_t, int32_t) { return 0; }
HALVEX_API int32_t HALVEX_CALL DioPGRomToRam(int32_t, int32_t, int32_t) { return 0; }

}  // extern "C"

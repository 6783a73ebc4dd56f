/* A C program linked with halvex.lib the ordinary way, calling every entry
 * point through the import library: it builds only if the import library
 * binds each declaration of halvex.h (stdcall and decorated on 32-bit) to an
 * export of halvex.dll, and it starts only if the loader finds every one.
 * No board is open, so each call gives its result for an ID without a board. */
#include <stdio.h>

#include "halvex.h"

/* Runs the whole check inside one table: every row's initializer makes its call and stores the
   result beside the expected value. By the time the loop starts, all calls have returned, so the
   loop only compares, counts and reports. The exit status carries the verdict to whatever ran the
   program. */
int main(void) {
  int32_t idByte = 0, idByte2 = 0;
  /* Scratch for the pointer arguments, shared by all rows and zeroed so that calls taking it as
     input read initialised memory. What the calls leave here is not checked, only their return
     values. */
  uint8_t b[32] = {0};
  uint16_t w[3] = {0};
  /* No row may open a board under this ID, or the expected values stop holding. DioOpen is
     therefore tried with 200, which it refuses with -1. */
  const int32_t id = 5;
  /* The initializers are calls, not constants, so the table can't be made static. C leaves the
     order in which they run open, so no row may depend on another having run first. Most rows
     expect 0; the closes and DioPGSetData give 1 even without a board, and DioOption gives -2. */
  const struct {
    const char *name;
    int32_t result, expected;
  } calls[] = {
      {"DioOpen", DioOpen(200), -1},
      {"DioClose", DioClose(id), 1},
      {"DioCloseAll", DioCloseAll(), 1},
      {"DioGetID", DioGetID(id, &idByte, &idByte2), 0},
      {"DioGetVersion", DioGetVersion(id), 0},
      {"DioReset", DioReset(id), 0},
      {"DioSetDir", DioSetDir(id, 1, 2), 0},
      {"DioRead", DioRead(id, &b[0], &b[1]), 0},
      {"DioReadL", DioReadL(id, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 0},
      {"DioWrite", DioWrite(id, 1, 2), 0},
      {"DioWriteL", DioWriteL(id, 1, 2, 3, 4), 0},
      {"DioLevelMode", DioLevelMode(id, 1, 2), 0},
      {"DioSetLevel", DioSetLevel(id, 1, 2, 3, 4), 0},
      {"DioReadLevel", DioReadLevel(id, &b[0], &b[1], &b[2], &b[3]), 0},
      {"DioClrLevel", DioClrLevel(id, 1, 2), 0},
      {"DioSetDirA", DioSetDirA(id, 1), 0},
      {"DioReadA", DioReadA(id, &b[0]), 0},
      {"DioReadAL", DioReadAL(id, &b[0], &b[1], &b[2]), 0},
      {"DioWriteA", DioWriteA(id, 1), 0},
      {"DioWriteAL", DioWriteAL(id, 1, 2), 0},
      {"DioSetLevelA", DioSetLevelA(id, 1, 2), 0},
      {"DioReadLevelA", DioReadLevelA(id, &b[0], &b[1]), 0},
      {"DioClrLevelA", DioClrLevelA(id, 1), 0},
      {"DioSetDirB", DioSetDirB(id, 1), 0},
      {"DioReadB", DioReadB(id, &b[0]), 0},
      {"DioReadBL", DioReadBL(id, &b[0], &b[1], &b[2]), 0},
      {"DioWriteB", DioWriteB(id, 1), 0},
      {"DioWriteBL", DioWriteBL(id, 1, 2), 0},
      {"DioSetLevelB", DioSetLevelB(id, 1, 2), 0},
      {"DioReadLevelB", DioReadLevelB(id, &b[0], &b[1]), 0},
      {"DioClrLevelB", DioClrLevelB(id, 1), 0},
      {"DioSetDirE", DioSetDirE(id, 1), 0},
      {"DioReadE", DioReadE(id, &w[0]), 0},
      {"DioReadEL", DioReadEL(id, &w[0], &w[1], &w[2]), 0},
      {"DioWriteE", DioWriteE(id, 1), 0},
      {"DioWriteEL", DioWriteEL(id, 1, 2), 0},
      {"DioSetLevelE", DioSetLevelE(id, 1, 2), 0},
      {"DioReadLevelE", DioReadLevelE(id, &w[0], &w[1]), 0},
      {"DioClrLevelE", DioClrLevelE(id, 1), 0},
      {"DioPGOutParam", DioPGOutParam(id, 0, 0, 0, 100), 0},
      {"DioPGSetData", DioPGSetData(id, 0, b), 1},
      {"DioPGOut", DioPGOut(id, 1, 2, 3), 0},
      {"DioPGStop", DioPGStop(id), 0},
      {"DioPGStatus", DioPGStatus(id, &w[0]), 0},
      {"DioPGClrStatus", DioPGClrStatus(id), 0},
      {"DioSetStatus", DioSetStatus(id, 1), 0},
      {"DioPGInParam", DioPGInParam(id, 1, 2, 3, 4), 0},
      {"DioPGSetStart", DioPGSetStart(id, 1, 2, 3, 4), 0},
      {"DioGenCmd1", DioGenCmd1(id, 1, 2, 3, 4), 0},
      {"DioPGMemory", DioPGMemory(id, 1, 2), 0},
      {"DioPGGetData", DioPGGetData(id, 1, 2), 0},
      {"DioPGIn", DioPGIn(id, 1, 2), 0},
      {"DioPGRamToRom", DioPGRamToRom(id, 1, 2), 0},
      {"DioPGRomToRam", DioPGRomToRam(id, 1, 2), 0},
      {"DioOption", DioOption(id, 0, NULL, 16, NULL), -2},
      {"DioGetSRAM", DioGetSRAM(id, 0, b), 0},
      {"DioGetRegis", DioGetRegis(id, b), 0},
      {"DioGetIO", DioGetIO(id, 1, &b[0]), 0},
      {"DioRunBTLD", DioRunBTLD(id, "1234567"), 0},
  };
  int passed = 0, failed = 0;
  /* The row count comes from the table itself, so a new entry point needs only a new row. */
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    if (calls[i].result == calls[i].expected) {
      ++passed;
    } else {
      /* A mismatch doesn't end the loop, so one run names every row that differs. */
      ++failed;
      /* The casts match %d whatever type int32_t stands for. */
      printf("FAILED %s: %d, expected %d\n", calls[i].name, (int)calls[i].result, (int)calls[i].expected);
    }
  }
  printf("halvex.lib, every entry point through the import library: %d passed, %d failed\n", passed, failed);
  /* The status is 1 for one failure or many; the count is only in the printed line. */
  return failed == 0 ? 0 : 1;
}

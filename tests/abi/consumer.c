/* A C99 program that includes nothing of halvex but its public header, links
 * against the library and calls every entry point once, with no board
 * attached: each call must come back with the result that a program gets
 * when no board is open. */
#include "halvex.h"

#include <stdio.h>

static int failures = 0;

/* A mismatch is printed and counted instead of ending the program, so one run reports them
   together. int32_t can be int or long depending on the platform, hence the casts to long for %ld. */
static void expect(const char *call, int32_t result, int32_t wanted) {
  if (result != wanted) {
    fprintf(stderr, "%s returned %ld, expected %ld\n", call, (long)result, (long)wanted);
    ++failures;
  }
}

/* #call turns the source text of the call into the label, while the call itself is evaluated once,
   as an argument of expect. */
#define EXPECT(call, wanted) expect(#call, (call), (wanted))

int main(void) {
  /* 3 lies within the range of device IDs, so the failures below come from the board not being
     open and not from a refused ID. */
  const int32_t id = 3;
  uint8_t b[6] = {0};
  uint16_t w[3] = {0};
  int32_t idByte = 0;
  /* The starting values 0 and 42 differ from what a failed DioGetID would store: -1 in the first
     shows that it was written, 42 in the second that it was left alone. */
  int32_t idByte2 = 42;
  uint16_t state = 0xBEEF;
  uint8_t request[2] = {1, 2};
  uint8_t reply[16] = {0};
  uint8_t sram[16];
  uint8_t registers[32];
  uint8_t ioValue = 0;
  const uint8_t pattern[3] = {1, 2, 3};

  /* Device access. */
  EXPECT(DioOpen(-1), -1);
  /* 128 is one past the last ID, 127. */
  EXPECT(DioOpen(128), -1);
  EXPECT(DioOpen(id), -3); /* nothing attached */
  /* Closing an ID whose slot is free counts as success; an ID outside the table, such as 200,
     gives 0. */
  EXPECT(DioClose(id), 1);
  EXPECT(DioClose(200), 0);
  EXPECT(DioCloseAll(), 1);
  EXPECT(DioGetID(id, &idByte, &idByte2), 0);
  expect("DioGetID's ID byte", idByte, -1);
  expect("DioGetID's second byte", idByte2, 42);
  EXPECT(DioGetVersion(id), 0);
  EXPECT(DioReset(id), 0);

  /* Byte-wide ports. */
  EXPECT(DioSetDir(id, 0x11, 0x22), 0);
  EXPECT(DioRead(id, &b[0], &b[1]), 0);
  EXPECT(DioReadL(id, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]), 0);
  EXPECT(DioWrite(id, 0x11, 0x22), 0);
  EXPECT(DioWriteL(id, 1, 2, 3, 4), 0);
  EXPECT(DioLevelMode(id, 1, 2), 0);
  EXPECT(DioSetLevel(id, 1, 2, 3, 4), 0);
  EXPECT(DioReadLevel(id, &b[0], &b[1], &b[2], &b[3]), 0);
  EXPECT(DioClrLevel(id, 1, 2), 0);
  EXPECT(DioSetDirA(id, 1), 0);
  EXPECT(DioReadA(id, &b[0]), 0);
  EXPECT(DioReadAL(id, &b[0], &b[1], &b[2]), 0);
  EXPECT(DioWriteA(id, 1), 0);
  EXPECT(DioWriteAL(id, 1, 2), 0);
  EXPECT(DioSetLevelA(id, 1, 2), 0);
  EXPECT(DioReadLevelA(id, &b[0], &b[1]), 0);
  EXPECT(DioClrLevelA(id, 1), 0);
  EXPECT(DioSetDirB(id, 1), 0);
  EXPECT(DioReadB(id, &b[0]), 0);
  EXPECT(DioReadBL(id, &b[0], &b[1], &b[2]), 0);
  EXPECT(DioWriteB(id, 1), 0);
  EXPECT(DioWriteBL(id, 1, 2), 0);
  EXPECT(DioSetLevelB(id, 1, 2), 0);
  EXPECT(DioReadLevelB(id, &b[0], &b[1]), 0);
  EXPECT(DioClrLevelB(id, 1), 0);

  /* The 12-bit port. */
  EXPECT(DioSetDirE(id, 0xFFF), 0);
  EXPECT(DioReadE(id, &w[0]), 0);
  EXPECT(DioReadEL(id, &w[0], &w[1], &w[2]), 0);
  EXPECT(DioWriteE(id, 0xABC), 0);
  EXPECT(DioWriteEL(id, 0x123, 0x456), 0);
  EXPECT(DioSetLevelE(id, 1, 0xFC0), 0);
  EXPECT(DioReadLevelE(id, &w[0], &w[1]), 0);
  EXPECT(DioClrLevelE(id, 0x40), 0);

  /* Pattern generator. */
  EXPECT(DioPGOutParam(id, 0, 0x12, 0, 1000), 0);
  EXPECT(DioPGSetData(id, 3, pattern), 0);
  /* With zero bytes there is nothing to send, so the call succeeds though the board is closed and
     the pointer is null. The next call shows that the ID range is still checked. */
  EXPECT(DioPGSetData(id, 0, NULL), 1);
  EXPECT(DioPGSetData(128, 0, NULL), 0);
  EXPECT(DioPGOut(id, 0x1234, 0xABCD, 0x0102), 0);
  EXPECT(DioPGStop(id), 0);
  EXPECT(DioPGStatus(id, &state), 0);
  expect("DioPGStatus's state", state, 0xBEEF);
  EXPECT(DioPGClrStatus(id), 0);
  EXPECT(DioSetStatus(id, 0x1A5), 0);
  EXPECT(DioPGInParam(id, 1, 2, 3, 4), 0);
  EXPECT(DioPGSetStart(id, 1, 2, 3, 4), 0);
  EXPECT(DioGenCmd1(id, 1, 2, 3, 4), 0);
  EXPECT(DioPGMemory(id, 1, 2), 0);
  EXPECT(DioPGGetData(id, 1, 2), 0);
  EXPECT(DioPGIn(id, 1, 2), 0);
  EXPECT(DioPGRamToRom(id, 1, 2), 0);
  EXPECT(DioPGRomToRam(id, 1, 2), 0);

  /* Option channel: the length results come before the device ID. */
  EXPECT(DioOption(id, 2, request, 3, reply), 0);
  /* 16 is one over the limit of 15. The request array holds two bytes, so the length must be
     refused before the array is read. */
  EXPECT(DioOption(id, 16, request, 3, reply), -1);
  EXPECT(DioOption(id, 2, request, 16, reply), -2);
  EXPECT(DioOption(id, 0, NULL, 0, NULL), 0);
  EXPECT(DioGetSRAM(id, 0x1234, sram), 0);
  EXPECT(DioGetRegis(id, registers), 0);
  EXPECT(DioGetIO(id, 0x3F, &ioValue), 0);
  /* The literal has seven characters ahead of its terminator, the length of a boot text, with a
     zero byte in the middle. */
  EXPECT(DioRunBTLD(id, "abc\0def"), 0);

  if (failures != 0) {
    fprintf(stderr, "%d unexpected results\n", failures);
    return 1;
  }
  printf("every entry point linked and answered as for a board that is not open\n");
  return 0;
}

/* A small program for the trace and replay tests: opens board 0, writes
 * VALUE to port A and reads it back, printing every result. With `crash` it
 * dies after the write, without returning from main. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvex.h"

int main(int argc, char **argv) {
  const uint8_t value = (uint8_t)strtoul(argc > 1 ? argv[1] : "0x55", NULL, 0);
  const int crash = argc > 2 && strcmp(argv[2], "crash") == 0;
  uint8_t back = 0;
  printf("DioOpen %d\n", (int)DioOpen(0));
  printf("DioSetDirA %d\n", (int)DioSetDirA(0, 0xFF));
  printf("DioWriteA %d\n", (int)DioWriteA(0, value));
  fflush(stdout);
  if (crash) abort();
  const int32_t read = DioReadA(0, &back);
  printf("DioReadA %d 0x%02X\n", (int)read, read ? back : 0);
  printf("DioClose %d\n", (int)DioClose(0));
  return 0;
}

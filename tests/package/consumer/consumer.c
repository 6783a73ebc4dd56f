/* Opens board 0, prints its firmware version and reads the main port pair.
 * With the argument "absent" it expects no board to be attached. */
#include <halvex.h>
#include <halvex_version.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  const int absent = argc > 1 && strcmp(argv[1], "absent") == 0;
  const int32_t opened = DioOpen(0);
  if (absent) {
    printf("c: DioOpen(0) = %d\n", (int)opened);
    return opened == -3 ? 0 : 1;
  }
  if (opened != 0) {
    fprintf(stderr, "c: DioOpen(0) = %d\n", (int)opened);
    return 1;
  }
  const uint32_t version = (uint32_t)DioGetVersion(0);
  uint8_t lo = 0, hi = 0;
  if (!DioSetDir(0, 0xFF, 0x00) || !DioWrite(0, 0x5A, 0x00) || !DioRead(0, &lo, &hi)) {
    fprintf(stderr, "c: board 0 did not answer\n");
    return 1;
  }
  printf("c: halvex %d.%d.%d (%s); board 0 firmware %u.%u.%u.%u, main pair %02X %02X\n", HALVEX_VERSION_MAJOR,
         HALVEX_VERSION_MINOR, HALVEX_VERSION_PATCH, HALVEX_VERSION_STRING, (unsigned)(version >> 24),
         (unsigned)(version >> 16 & 0xFF), (unsigned)(version >> 8 & 0xFF), (unsigned)(version & 0xFF), lo, hi);
  return DioClose(0) == 1 ? 0 : 1;
}

/* Opens board 0, writes port A, then dies without returning from main: what
 * a trace must still hold when the caller crashes. */
#include <stdlib.h>

#include "halvex.h"

int main(void) {
  if (DioOpen(0) != 0) return 2;
  DioSetDirA(0, 0xFF);
  DioWriteA(0, 0x55);
  abort();
}

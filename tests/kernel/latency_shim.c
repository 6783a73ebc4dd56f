/*
 * Preloaded into a program that uses libhalvex with the libftdi1 driver:
 * the library's latency-timer request asks the chip for
 * HALVEX_KERNEL_LATENCY_MS milliseconds instead of what the library asked
 * for. The kernel stage measures exchanges with the chip's timer at more
 * than one value this way.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

struct ftdi_context;

int ftdi_set_latency_timer(struct ftdi_context *ftdi, unsigned char latency);

int ftdi_set_latency_timer(struct ftdi_context *ftdi, unsigned char latency) {
  typedef int (*Real)(struct ftdi_context *, unsigned char);
  Real real;
  *(void **)&real = dlsym(RTLD_NEXT, "ftdi_set_latency_timer");
  if (real == NULL) return -1;
  const char *wanted = getenv("HALVEX_KERNEL_LATENCY_MS");
  if (wanted != NULL && wanted[0] != '\0') {
    long ms = strtol(wanted, NULL, 10);
    if (ms >= 1 && ms <= 255) latency = (unsigned char)ms;
  }
  return real(ftdi, latency);
}

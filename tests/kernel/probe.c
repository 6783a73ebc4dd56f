/*
 * Drives the library one command a line from standard input, for the kernel
 * stage's check groups: each command prints one line with the result and
 * how long the call took, so a group can hold a board open in one process
 * while it looks at the kernel from outside, or unplug a board in the
 * middle of a call.
 *
 *   open ID | close ID | closeall | version ID | id ID | reset ID
 *   read ID | write ID LO HI | dir ID LO HI
 *   drive ID          direction, a write and a read back of the main ports,
 *                     with values of its own for each ID: 1 when all agree
 *   upload ID N       DioPGSetData of N bytes (a counting pattern)
 *   bench ID N        N reads (DioRead); mean, minimum and maximum in us
 *   sleep MS | quit
 *
 * Output: "COMMAND -> RESULT in MS ms"; bench prints
 * "bench ID N -> MEAN MIN MAX us" (failed reads counted in a "failed" field).
 * With an argument the commands come from the arguments, split at ';'.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "halvex.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static uint8_t pattern[65535];

static int drive(int32_t id) {
  const uint8_t lo = (uint8_t)(0x5A ^ id), hi = (uint8_t)(0xC3 ^ (id << 2));
  uint8_t rlo = 0, rhi = 0;
  if (DioSetDir(id, 0xFF, 0xFF) != 1) return 0;
  if (DioWrite(id, lo, hi) != 1) return 0;
  if (DioRead(id, &rlo, &rhi) != 1) return 0;
  return rlo == lo && rhi == hi;
}

/* Runs one command line; 0 to go on, 1 after quit. */
static int run(char *line) {
  char word[16] = "";
  long a = 0, b = 0, c = 0;
  const int n = sscanf(line, "%15s %li %li %li", word, &a, &b, &c);
  if (n < 1) return 0;
  const int32_t id = (int32_t)a;
  long result = 0;
  const double start = now_ms();
  if (strcmp(word, "quit") == 0) {
    return 1;
  } else if (strcmp(word, "open") == 0 && n >= 2) {
    result = DioOpen(id);
  } else if (strcmp(word, "close") == 0 && n >= 2) {
    result = DioClose(id);
  } else if (strcmp(word, "closeall") == 0) {
    result = DioCloseAll();
  } else if (strcmp(word, "version") == 0 && n >= 2) {
    result = (long)(uint32_t)DioGetVersion(id);
  } else if (strcmp(word, "id") == 0 && n >= 2) {
    int32_t first = 0, second = 0;
    result = DioGetID(id, &first, &second);
    if (result == 1) result = first;
  } else if (strcmp(word, "reset") == 0 && n >= 2) {
    result = DioReset(id);
  } else if (strcmp(word, "read") == 0 && n >= 2) {
    uint8_t lo = 0, hi = 0;
    result = DioRead(id, &lo, &hi);
    if (result == 1) result = lo | hi << 8;
  } else if (strcmp(word, "write") == 0 && n >= 4) {
    result = DioWrite(id, (uint8_t)b, (uint8_t)c);
  } else if (strcmp(word, "dir") == 0 && n >= 4) {
    result = DioSetDir(id, (uint8_t)b, (uint8_t)c);
  } else if (strcmp(word, "drive") == 0 && n >= 2) {
    result = drive(id);
  } else if (strcmp(word, "upload") == 0 && n >= 3 && b >= 0 && b <= (long)sizeof pattern) {
    for (long i = 0; i < b; ++i) pattern[i] = (uint8_t)i;
    result = DioPGSetData(id, (uint16_t)b, pattern);
  } else if (strcmp(word, "bench") == 0 && n >= 3 && b > 0) {
    double sum = 0, lo = 1e12, hi = 0;
    long failed = 0;
    for (long i = 0; i < b; ++i) {
      uint8_t l = 0, h = 0;
      const double t0 = now_ms();
      if (DioRead(id, &l, &h) != 1) ++failed;
      const double t = (now_ms() - t0) * 1e3;
      sum += t;
      if (t < lo) lo = t;
      if (t > hi) hi = t;
    }
    printf("bench %ld %ld -> %.0f %.0f %.0f us, %ld failed\n", a, b, sum / (double)b, lo, hi, failed);
    fflush(stdout);
    return 0;
  } else if (strcmp(word, "sleep") == 0 && n >= 2) {
    struct timespec t = {a / 1000, (a % 1000) * 1000000L};
    nanosleep(&t, NULL);
  } else {
    printf("%s -> unknown command\n", word);
    fflush(stdout);
    return 0;
  }
  line[strcspn(line, "\n")] = '\0';
  printf("%s -> %ld in %.0f ms\n", line, result, now_ms() - start);
  fflush(stdout);
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      char *save = NULL;
      for (char *cmd = strtok_r(argv[i], ";", &save); cmd != NULL; cmd = strtok_r(NULL, ";", &save)) {
        while (*cmd == ' ') ++cmd;
        if (run(cmd)) return 0;
      }
    }
    return 0;
  }
  char line[256];
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (run(line)) return 0;
  }
  return 0;
}

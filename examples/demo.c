/*
 * A walk through halvex on the simulated bus: boards 0 and 1, every family
 * of entry points. Each call is printed with its arguments and its result,
 * and checked against what the simulated board promises (docs/simulator.md);
 * the exit status is 1 if any result differs.
 *
 * Build and run: bash tools/run-demo.sh
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvex.h"

/* DO() sets result and call together and report() prints them, so each report() has to come before
   the next DO(). The conditions handed to report() read result as well. */
static long result;      /* what the last call returned */
static const char *call; /* the last call, as written below */
static int calls, failures;

/* Makes the call and remembers it for report(). */
#define DO(c) (call = #c, result = (long)(c))

/* Prints the last call, its result and what it handed back. ok says whether
 * that is what the simulated board promises; promise says what that is. */
static void report(int ok, const char *promise, const char *details, ...) {
  /* details is a printf format for the values that follow it. vsnprintf cuts the text to 255
     characters, so a long note is shortened, not written past the end. */
  char text[256] = "";
  va_list args;
  va_start(args, details);
  vsnprintf(text, sizeof text, details, args);
  va_end(args);
  ++calls;
  /* Only large values, such as the version word 0x01020003, are shown in hexadecimal. Small counts
     and the negative error codes stay decimal. */
  if (result > 0xFFFF)
    printf("  %-50s -> 0x%08lX %s\n", call, (unsigned long)result, text);
  else
    printf("  %-50s -> %-4ld %s\n", call, result, text);
  if (!ok) {
    ++failures;
    printf("  !! expected %s\n", promise);
  }
}

static void heading(const char *title, const char *note) {
  printf("\n%s\n", title);
  if (note[0] != '\0') printf("  (%s)\n", note);
}

static const char *StateName(unsigned state) {
  switch (state) {
    case 0: return "idle";
    case 32: return "stopped";
    case 64: return "running";
    case 128: return "done";
    default: return "?";
  }
}

/* Writes the bytes as "5A 05 FF". room must be at least 1, because the terminator is stored before
   the loop. */
static void hex(char *out, size_t room, const uint8_t *bytes, size_t n) {
  size_t used = 0;
  out[0] = '\0';
  /* A byte takes at most three characters and a terminator, so the test for four keeps snprintf
     from ever cutting, and used stays a true length. Sixteen bytes need 47 characters, well within
     the 128 of text. */
  for (size_t i = 0; i < n && used + 4 < room; ++i)
    used += (size_t)snprintf(out + used, room - used, "%s%02X", i ? " " : "", bytes[i]);
}

int main(void) {
  int32_t id = 0, id2 = 0;
  uint8_t lo = 0, hi = 0, b[6] = {0}, v = 0;
  uint16_t w1 = 0, w2 = 0, w3 = 0, status = 0;
  uint8_t regs[32] = {0}, sram[16] = {0}, reply[16] = {0}; /* shown even after a failed call */
  static uint8_t pattern[4096];
  char text[128];

  /* The variable changes only this heading here. The checks below stay the same whatever it holds. */
  const char *env = getenv("HALVEX_SIM");
  printf("halvex demo on the simulated bus (%s)\n",
         env && env[0] ? "HALVEX_SIM is set: the promises below are those of the default bus"
                       : "default bus: another FTDI device, boards 0 and 1");

  heading("Opening and identity", "a board is found by the device ID it holds, wherever it is attached");
  DO(DioOpen(0));
  report(result == 0, "0", "");
  DO(DioOpen(1));
  report(result == 1, "1", "");
  /* The refusal must leave the first open in force, since board 1 is used again below without
     another DioOpen. */
  DO(DioOpen(1));
  report(result == -2, "-2", "already open");
  DO(DioOpen(7));
  report(result == -3, "-3", "no board with ID 7 is attached");
  DO(DioOpen(200));
  report(result == -1, "-1", "IDs run from 0 to 127");
  DO(DioGetID(0, &id, &id2));
  report(result == 1 && id == 0 && id2 == 1, "1, id 0, id2 0x01", "id=%d id2=0x%02X", id, id2);
  DO(DioGetID(1, &id, &id2));
  report(result == 1 && id == 1 && id2 == 1, "1, id 1, id2 0x01", "id=%d id2=0x%02X", id, id2);
  DO(DioGetVersion(0));
  /* The version is one byte per part, highest first: 0x01020003 prints as 1.2.0.3. The shifts bind
     tighter than the masks. */
  report(result == 0x01020003, "0x01020003", "firmware %lu.%lu.%lu.%lu", (unsigned long)result >> 24,
         (unsigned long)result >> 16 & 0xFF, (unsigned long)result >> 8 & 0xFF, (unsigned long)result & 0xFF);

  heading("Main port pair",
          "a pin set as output (direction bit 1) reads back its latch, an input reads the outside, 0 here");
  DO(DioSetDir(0, 0xFF, 0x0F));
  report(result == 1, "1", "low port all outputs, high port pins 0-3");
  DO(DioWrite(0, 0x5A, 0xA5));
  report(result == 1, "1", "");
  /* Only high port pins 0-3 are outputs, so 0xA5 reads back as 0xA5 & 0x0F = 0x05, while the low
     port returns all of 0x5A. */
  DO(DioRead(0, &lo, &hi));
  report(result == 1 && lo == 0x5A && hi == 0x05, "lo=0x5A hi=0x05", "lo=0x%02X hi=0x%02X", lo, hi);
  /* The last byte shows that the high latch still holds the full 0xA5, although its pins read
     0x05. */
  DO(DioReadL(0, b, b + 1, b + 2, b + 3, b + 4, b + 5));
  hex(text, sizeof text, b, 6);
  report(result == 1 && !memcmp(b, "\x5A\x05\xFF\x5A\x0F\xA5", 6), "5A 05 FF 5A 0F A5",
         "%s: pins lo hi, low dir latch, high dir latch", text);
  DO(DioWriteL(0, 0x11, 0x22, 0xFF, 0xFF));
  report(result == 1, "1", "latches 0x11 0x22 and directions 0xFF 0xFF at once");
  DO(DioRead(0, &lo, &hi));
  report(result == 1 && lo == 0x11 && hi == 0x22, "lo=0x11 hi=0x22", "lo=0x%02X hi=0x%02X", lo, hi);

  heading("Ports A and B", "");
  DO(DioSetDirA(0, 0xF0));
  report(result == 1, "1", "pins 4-7 outputs");
  DO(DioWriteA(0, 0x3C));
  report(result == 1, "1", "");
  /* Pins 4-7 alone are outputs: 0x3C & 0xF0 = 0x30. */
  DO(DioReadA(0, &v));
  report(result == 1 && v == 0x30, "0x30", "0x%02X", v);
  DO(DioReadAL(0, b, b + 1, b + 2));
  hex(text, sizeof text, b, 3);
  report(result == 1 && !memcmp(b, "\x30\xF0\x3C", 3), "30 F0 3C", "%s: pins, direction, latch", text);
  /* Port A is left at 0x81 with every pin an output. The level steps need pin 7 high to begin
     with, and DioGetIO expects 0x81 near the end. */
  DO(DioWriteAL(0, 0x81, 0xFF));
  report(result == 1, "1", "latch 0x81, all outputs");
  DO(DioReadA(0, &v));
  report(result == 1 && v == 0x81, "0x81", "0x%02X", v);
  DO(DioSetDirB(0, 0x0F));
  report(result == 1, "1", "");
  DO(DioWriteB(0, 0x66));
  report(result == 1, "1", "");
  /* The low half drives this time: 0x66 & 0x0F = 0x06. */
  DO(DioReadB(0, &v));
  report(result == 1 && v == 0x06, "0x06", "0x%02X", v);
  DO(DioReadBL(0, b, b + 1, b + 2));
  hex(text, sizeof text, b, 3);
  report(result == 1 && !memcmp(b, "\x06\x0F\x66", 3), "06 0F 66", "%s: pins, direction, latch", text);
  /* Making all of port B an output matters later: the level watch expects 0x99 on its pins, and
     the pattern check reads the generator's last byte back through them. */
  DO(DioWriteBL(0, 0x99, 0xFF));
  report(result == 1, "1", "");
  DO(DioReadB(0, &v));
  report(result == 1 && v == 0x99, "0x99", "0x%02X", v);

  heading("12-bit values", "bits 0-5 travel in the low port, bits 6-11 in the high port");
  DO(DioSetDirE(0, 0xFFF));
  report(result == 1, "1", "");
  /* 0xABC splits into 0x3C for the low port (bits 0-5) and 0x2A for the high port (bits 6-11). */
  DO(DioWriteE(0, 0xABC));
  report(result == 1, "1", "");
  DO(DioReadE(0, &w1));
  report(result == 1 && w1 == 0xABC, "0xABC", "0x%03X", w1);
  DO(DioWriteEL(0, 0x123, 0xFFF));
  report(result == 1, "1", "latch 0x123, direction 0xFFF");
  DO(DioReadEL(0, &w1, &w2, &w3));
  report(result == 1 && w1 == 0x123 && w2 == 0xFFF && w3 == 0x123, "0x123 0xFFF 0x123",
         "0x%03X 0x%03X 0x%03X: pins, direction, latch", w1, w2, w3);

  heading("Levels", "a watched pin at its level sets its caught bit; a latching bit stays until cleared");
  DO(DioLevelMode(0, 0xFF, 0xFF));
  report(result == 1, "1", "every pin of the pair latches");
  /* The 12-bit write of 0x123 left low port pin 0 high. It has to go low before the watch is set,
     or the bit would be caught before the pulse below. */
  DO(DioWrite(0, 0x00, 0x00));
  report(result == 1, "1", "");
  DO(DioSetLevel(0, 0x01, 0x00, 0x01, 0x00));
  report(result == 1, "1", "watch low port pin 0 for high");
  DO(DioWrite(0, 0x01, 0x00));
  report(result == 1, "1", "pin 0 goes high");
  DO(DioWrite(0, 0x00, 0x00));
  report(result == 1, "1", "and low again");
  /* The pulse is over by now, so the caught bit is 1 while the level byte is 0. That difference is
     what latching gives. */
  DO(DioReadLevel(0, b, b + 1, b + 2, b + 3));
  hex(text, sizeof text, b, 4);
  report(result == 1 && !memcmp(b, "\x01\x00\x00\x00", 4), "01 00 00 00", "%s: caught lo hi, at level now lo hi", text);
  /* The pin is no longer at its watched level, so the cleared bit stays clear, unlike port B
     further down. */
  DO(DioClrLevel(0, 0x01, 0x00));
  report(result == 1, "1", "");
  DO(DioReadLevel(0, b, b + 1, b + 2, b + 3));
  hex(text, sizeof text, b, 4);
  report(result == 1 && !memcmp(b, "\0\0\0\0", 4), "00 00 00 00", "%s", text);
  DO(DioSetLevelA(0, 0x80, 0x00));
  report(result == 1, "1", "watch port A pin 7 for low");
  DO(DioWriteA(0, 0x01));
  report(result == 1, "1", "pin 7 goes low");
  DO(DioReadLevelA(0, b, b + 1));
  report(result == 1 && b[0] == 0x80 && b[1] == 0x80, "80 80", "%02X %02X: caught, at level now", b[0], b[1]);
  /* Pin 7 has to leave the watched low level before the clear, or it would be caught again. The
     write also puts back the 0x81 that DioGetIO expects later. */
  DO(DioWriteA(0, 0x81));
  report(result == 1, "1", "");
  DO(DioClrLevelA(0, 0x80));
  report(result == 1, "1", "");
  DO(DioReadLevelA(0, b, b + 1));
  report(result == 1 && b[0] == 0 && b[1] == 0, "00 00", "%02X %02X", b[0], b[1]);
  DO(DioSetLevelB(0, 0xFF, 0x99));
  report(result == 1, "1", "watch all of port B for 0x99, which it holds");
  DO(DioReadLevelB(0, b, b + 1));
  report(result == 1 && b[0] == 0xFF && b[1] == 0xFF, "FF FF", "%02X %02X", b[0], b[1]);
  DO(DioClrLevelB(0, 0xFF));
  report(result == 1, "1", "still at level: caught again at once");
  DO(DioSetLevelE(0, 0x040, 0x040));
  report(result == 1, "1", "watch 12-bit pin 6 (high port pin 0) for high");
  /* Pin 6 was low since the pair was last written with zeros, so this write is what brings it to
     its watched level. */
  DO(DioWriteE(0, 0x040));
  report(result == 1, "1", "");
  DO(DioReadLevelE(0, &w1, &w2));
  report(result == 1 && w1 == 0x040 && w2 == 0x040, "0x040 0x040", "0x%03X 0x%03X: caught, at level now", w1, w2);
  DO(DioClrLevelE(0, 0x040));
  report(result == 1, "1", "");

  heading("Pattern generator", "each step puts the next pattern byte on port B's latch");
  DO(DioPGOut(1, 0, 0, 1));
  report(result == 0, "0", "board 1 has no clock parameters and no pattern: it refuses");
  DO(DioGetRegis(1, regs));
  report(result == 1 && regs[30] == 0x82, "register 30 = 0x82",
         "register 30 = 0x%02X: what board 1 answered (no clock)", regs[30]);
  DO(DioPGOutParam(0, 0, 0, 0, 123));
  report(result == 1, "1", "mode 0, type 0, period 123");
  DO(DioGetRegis(0, regs));
  {
    /* The loop count is stored low byte first, in registers 20 and 21. */
    const unsigned code = regs[19], loops = (unsigned)regs[20] | (unsigned)regs[21] << 8;
    /* Codes 0 to 3 ignore the loop count, so code 2 means 45 us. From code 4 on it counts: code 5
       with 4 loops gives 35 + 80 + 5 = 120 us, the step the board uses for the 123 asked for. The
       subtraction cannot wrap, as it is reached only with code 4 or more. */
    const unsigned period = code <= 3 ? 35 + 5 * code : 35 + 20 * loops + 5 * (code - 4);
    report(result == 1 && code == 5 && loops == 4 && period == 120, "step code 5, loop count 4: 120 us",
           "the board stored step code %u, loop count %u: 35 + 20*%u + 5*(%u-4) = %u us a step", code, loops, loops,
           code, period);
  }
  /* Reads as (i * 7) ^ (i >> 8), cut to a byte. The second term makes each 256-byte page differ,
     so data from a wrong page shows up: pattern[0] is 0x00, pattern[0x100] is 0x01 and
     pattern[4095] is 0xF6. */
  for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = (uint8_t)(i * 7 ^ i >> 8);
  DO(DioPGSetData(0, sizeof pattern, pattern));
  report(result == 1, "1", "4096 bytes, 256 chunks of 16, each acknowledged");
  DO(DioPGOut(0, 0, 4096, 1));
  report(result == 1, "1", "start address 0, 4096 steps, 1 pass: 4096 x 120 us = 0.49 s of board time");
  {
    /* last starts at a value that is none of the known states, so the first poll is reported too.
       The limit on polls ends the loop even if the board never finishes. */
    unsigned polls = 0, running = 0, last = 0xFFFF;
    long ok = 1;
    while (polls < 100000 && ok == 1) {
      ok = DioPGStatus(0, &status);
      ++polls;
      if (status == 64) ++running;
      if (status != last) {
        /* The loop calls DioPGStatus without DO(), so call and result are set by hand, or report()
           would print the DioPGOut line again. Only polls that change the status are printed and
           counted. */
        call = "DioPGStatus(0, &status)";
        result = ok;
        snprintf(text, sizeof text, "status=%u (%s) at poll %u", status, StateName(status), polls);
        /* 128 passes only after at least one poll saw 64, so a board that claims to be done
           without having been seen running counts as a failure. */
        report(ok == 1 && (status == 64 || (status == 128 && running > 0)), "64 (running), then 128 (done)", "%s",
               text);
        last = status;
      }
      if (status != 64) break;
    }
  }
  DO(DioReadB(0, &v));
  report(result == 1 && v == pattern[4095], "the last pattern byte", "0x%02X, the last pattern byte 0x%02X", v,
         pattern[4095]);
  DO(DioPGClrStatus(0));
  report(result == 1, "1", "");
  DO(DioPGStatus(0, &status));
  report(result == 1 && status == 0, "status 0", "status=%u (%s)", status, StateName(status));
  DO(DioPGOut(0, 0, 0, 0));
  report(result == 1, "1", "every loaded step, passes 0: until stopped");
  DO(DioPGStatus(0, &status));
  report(result == 1 && status == 64, "status 64", "status=%u (%s)", status, StateName(status));
  /* A stopped run ends in status 32, not in the 128 of a run that finished by itself. Either way
     DioPGClrStatus brings it back to 0. */
  DO(DioPGStop(0));
  report(result == 1, "1", "no answer awaited");
  DO(DioPGStatus(0, &status));
  report(result == 1 && status == 32, "status 32", "status=%u (%s)", status, StateName(status));
  DO(DioPGClrStatus(0));
  report(result == 1, "1", "");
  DO(DioPGStatus(0, &status));
  report(result == 1 && status == 0, "status 0", "status=%u (%s)", status, StateName(status));
  DO(DioSetStatus(0, 0x5A));
  report(result == 1, "1", "the board keeps the byte in register 15");
  /* From here to DioPGRomToRam, 0 is the expected result. The pattern memory must come through
     unchanged, since the SRAM checks below compare it with pattern. */
  DO(DioPGInParam(0, 0, 0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGSetStart(0, 0, 0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioGenCmd1(0, 0, 0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGMemory(0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGGetData(0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGIn(0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGRamToRom(0, 0, 0));
  report(result == 0, "0", "placeholder");
  DO(DioPGRomToRam(0, 0, 0));
  report(result == 0, "0", "placeholder");

  heading("Option channel", "the board's SRAM is its pattern memory");
  /* All 16 bytes are compared, though only the first 8 are printed. */
  DO(DioGetSRAM(0, 0x0100, sram));
  hex(text, sizeof text, sram, 8);
  report(result == 1 && !memcmp(sram, pattern + 0x100, 16), "pattern bytes 0x100 to 0x10F", "%s ...", text);
  DO(DioGetRegis(0, regs));
  hex(text, sizeof text, regs, 16);
  report(result == 1 && regs[0] == 0 && !memcmp(regs + 2, "\x01\x02\x00\x03", 4) && regs[15] == 0x5A,
         "ID 0, version 01 02 00 03, status byte 0x5A in register 15", "%s", text);
  hex(text, sizeof text, regs + 16, 16);
  /* Printed directly, not through report(), so the second half of the registers does not count as
     another call. */
  printf("  %-50s    %s\n", "", text);
  DO(DioGetIO(0, 0x02, &v));
  report(result == 1 && v == 0x81, "0x81", "0x%02X: I/O 0x02 is the pins of port A", v);
  {
    const uint8_t echo[3] = {'e', 0x12, 0x34};
    DO(DioOption(0, 3, echo, 3, reply));
    hex(text, sizeof text, reply, 3);
    report(result == 1 && !memcmp(reply, echo, 3), "65 12 34",
           "%s: a request the board has no meaning for comes back, then its sum", text);
  }
  {
    const uint8_t sramRequest[4] = {'x', 0x00, 0x01, 0x00};
    DO(DioOption(0, 4, sramRequest, 15, reply));
    hex(text, sizeof text, reply, 8);
    report(result == 1 && !memcmp(reply, pattern + 0x100, 15), "pattern bytes 0x100 to 0x10E",
           "%s ...: DioGetSRAM's request, sent by hand", text);
  }
  /* 16 is one more than the limit. With a reply length of 0, no reply buffer is given. */
  DO(DioOption(0, 16, reply, 0, NULL));
  report(result == -1, "-1", "at most 15 request bytes; nothing sent");
  /* The literal holds "BOOT" and "v1", each with its terminator, 8 bytes in all. Read as an
     ordinary C string it would end after "BOOT". */
  DO(DioRunBTLD(0, "BOOT\0v1"));
  report(result == 1, "1", "acknowledged; the board counts it in register 31");

  heading("Reset and close", "");
  DO(DioReset(1));
  report(result == 1, "1", "board 1 back to its power-on state; it stays open");
  /* Asking for the version without a new DioOpen shows that the reset kept the board open. */
  DO(DioGetVersion(1));
  report(result == 0x01020003, "0x01020003", "");
  DO(DioClose(0));
  report(result == 1, "1", "");
  DO(DioClose(1));
  report(result == 1, "1", "");
  DO(DioCloseAll());
  report(result == 1, "1", "nothing left open");

  /* calls and failures are counted in report() alone, and a single failure makes the exit status
     1. */
  if (failures == 0) {
    printf("\nall %d calls gave what the simulated boards promise\n", calls);
    return 0;
  }
  printf("\n%d of %d calls differed from what the simulated boards promise\n", failures, calls);
  return 1;
}

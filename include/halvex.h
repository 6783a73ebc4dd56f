/*
 * halvex: control of USB digital-I/O boards.
 *
 * Every entry point takes the board's device ID (0 to 127) first, except
 * DioCloseAll, and returns 1 on success and 0 on failure unless its comment
 * says otherwise. Outputs hold meaningful values only after a success.
 *
 * The library keeps one table of open boards and one pair of request and
 * reply buffers for the whole process: calls must never overlap, even when
 * they address different boards. Serialise them.
 *
 * A reply that arrives after its call gave up stays in the driver's queue and
 * is read as the start of the next reply from that board; the library does
 * not resynchronise. Close and reopen a board that stopped answering.
 *
 * Pointers are the caller's to get right: every output pointer must point to
 * writable memory of its type, and every input buffer must hold the bytes
 * the call reads, whether or not the board is open. Only DioOption accepts a
 * null buffer, where its comment says so. A null or short pointer is not
 * detected: the process crashes or the wrong bytes are sent.
 *
 * A child made by fork() inherits its parent's open boards: the table and the
 * driver handles, which then name the same devices in both. The child's exit
 * or unload of the library closes only the boards the child opened itself,
 * so the parent's stay open. DioClose or DioCloseAll called in the child
 * closes the parent's boards too, since the handles are the same.
 */
#ifndef HALVEX_H
#define HALVEX_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(HALVEX_BUILDING)
/* The module-definition file names the exports. */
#define HALVEX_API
#else
#define HALVEX_API __declspec(dllimport)
#endif
#if defined(_M_IX86) || defined(__i386__)
#define HALVEX_CALL __stdcall
#else
#define HALVEX_CALL
#endif
#else
#if defined(HALVEX_BUILDING)
#define HALVEX_API __attribute__((visibility("default")))
#else
#define HALVEX_API
#endif
#define HALVEX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Device access ---------------------------------------------------- */

/* Finds the attached board that holds this ID and opens it. Returns the ID,
 * -1 if the ID is not in 0 to 127, -2 if it is already open, -3 if no
 * attached board with that ID could be opened. The search asks each attached
 * device in turn: a device of the board's description that does not answer
 * costs one read time-out (1 s) before the next is tried, so with 15 such
 * devices attached one DioOpen takes 15 s; a board that answers with another
 * ID costs only its reply, and other devices almost nothing. */
HALVEX_API int32_t HALVEX_CALL DioOpen(int32_t id);
/* Closes one board. 1 also when it was not open; 0 for an ID out of range or
 * when the driver reported an error on close (the board is closed anyway). */
HALVEX_API int32_t HALVEX_CALL DioClose(int32_t id);
/* Closes every open board; 0 if any close reported an error. */
HALVEX_API int32_t HALVEX_CALL DioCloseAll(void);
/* Asks the board for its identity: its ID byte and second identity byte,
 * each 0 to 255. On failure *idByte is -1 and *idByte2 is left as it was. */
HALVEX_API int32_t HALVEX_CALL DioGetID(int32_t id, int32_t *idByte, int32_t *idByte2);
/* The firmware version, four bytes packed most significant first; 0 on
 * failure (a version of all zero bytes looks the same). */
HALVEX_API int32_t HALVEX_CALL DioGetVersion(int32_t id);
/* Resets the board; the board stays open. */
HALVEX_API int32_t HALVEX_CALL DioReset(int32_t id);

/* ---- Byte-wide ports: main pair ---------------------------------------- */

/* Sets the directions of the main port pair. */
HALVEX_API int32_t HALVEX_CALL DioSetDir(int32_t id, uint8_t value1, uint8_t value2);
/* Reads the main port pair. */
HALVEX_API int32_t HALVEX_CALL DioRead(int32_t id, uint8_t *out1, uint8_t *out2);
/* Reads the long form of the main port pair, six bytes as the board's
 * firmware gives them: pins low, pins high, direction low, latch low,
 * direction high, latch high. */
HALVEX_API int32_t HALVEX_CALL DioReadL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3, uint8_t *out4,
                                        uint8_t *out5, uint8_t *out6);
/* Writes the main port pair. */
HALVEX_API int32_t HALVEX_CALL DioWrite(int32_t id, uint8_t value1, uint8_t value2);
/* Writes the long form of the main port pair, latches and directions in one
 * request: latch low, latch high, direction low, direction high. */
HALVEX_API int32_t HALVEX_CALL DioWriteL(int32_t id, uint8_t value1, uint8_t value2, uint8_t value3, uint8_t value4);
/* Sets the level mode of the main port pair, low port then high: per pin, 1
 * keeps a caught bit until it is cleared, 0 lets it follow the pin. */
HALVEX_API int32_t HALVEX_CALL DioLevelMode(int32_t id, uint8_t value1, uint8_t value2);
/* Sets level detection on the main port pair: watched low, watched high,
 * target low, target high (which pins are watched, the level each waits for). */
HALVEX_API int32_t HALVEX_CALL DioSetLevel(int32_t id, uint8_t value1, uint8_t value2, uint8_t value3, uint8_t value4);
/* Reads the level detection of the main port pair: caught low, caught high,
 * at level low, at level high. */
HALVEX_API int32_t HALVEX_CALL DioReadLevel(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3, uint8_t *out4);
/* Clears caught bits of the main port pair: low port, high port. */
HALVEX_API int32_t HALVEX_CALL DioClrLevel(int32_t id, uint8_t value1, uint8_t value2);

/* ---- Byte-wide ports: port A -------------------------------------------- */

/* Sets the direction of port A. */
HALVEX_API int32_t HALVEX_CALL DioSetDirA(int32_t id, uint8_t value);
/* Reads port A. */
HALVEX_API int32_t HALVEX_CALL DioReadA(int32_t id, uint8_t *out);
/* Reads the long form of port A: pins, direction, latch. */
HALVEX_API int32_t HALVEX_CALL DioReadAL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3);
/* Writes port A. */
HALVEX_API int32_t HALVEX_CALL DioWriteA(int32_t id, uint8_t value);
/* Writes the long form of port A: latch, direction. */
HALVEX_API int32_t HALVEX_CALL DioWriteAL(int32_t id, uint8_t value1, uint8_t value2);
/* Sets level detection on port A: watched, target. */
HALVEX_API int32_t HALVEX_CALL DioSetLevelA(int32_t id, uint8_t value1, uint8_t value2);
/* Reads the level detection of port A: caught, at level. */
HALVEX_API int32_t HALVEX_CALL DioReadLevelA(int32_t id, uint8_t *out1, uint8_t *out2);
/* Clears caught bits of port A. */
HALVEX_API int32_t HALVEX_CALL DioClrLevelA(int32_t id, uint8_t value);

/* ---- Byte-wide ports: port B -------------------------------------------- */

/* Sets the direction of port B. */
HALVEX_API int32_t HALVEX_CALL DioSetDirB(int32_t id, uint8_t value);
/* Reads port B. */
HALVEX_API int32_t HALVEX_CALL DioReadB(int32_t id, uint8_t *out);
/* Reads the long form of port B: pins, direction, latch. */
HALVEX_API int32_t HALVEX_CALL DioReadBL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3);
/* Writes port B. */
HALVEX_API int32_t HALVEX_CALL DioWriteB(int32_t id, uint8_t value);
/* Writes the long form of port B: latch, direction. */
HALVEX_API int32_t HALVEX_CALL DioWriteBL(int32_t id, uint8_t value1, uint8_t value2);
/* Sets level detection on port B: watched, target. */
HALVEX_API int32_t HALVEX_CALL DioSetLevelB(int32_t id, uint8_t value1, uint8_t value2);
/* Reads the level detection of port B: caught, at level. */
HALVEX_API int32_t HALVEX_CALL DioReadLevelB(int32_t id, uint8_t *out1, uint8_t *out2);
/* Clears caught bits of port B. */
HALVEX_API int32_t HALVEX_CALL DioClrLevelB(int32_t id, uint8_t value);

/* ---- 12-bit port over the main pair ------------------------------------- */
/* Values use bits 0 to 11; higher bits are dropped. Reads give values of up
 * to 14 bits: the board's high byte is taken whole. */

/* Sets the 12-bit direction word. */
HALVEX_API int32_t HALVEX_CALL DioSetDirE(int32_t id, uint16_t value);
/* Reads one 12-bit value. */
HALVEX_API int32_t HALVEX_CALL DioReadE(int32_t id, uint16_t *out);
/* Reads the long form as three 12-bit values: pins, direction, latch. */
HALVEX_API int32_t HALVEX_CALL DioReadEL(int32_t id, uint16_t *out1, uint16_t *out2, uint16_t *out3);
/* Writes one 12-bit value. */
HALVEX_API int32_t HALVEX_CALL DioWriteE(int32_t id, uint16_t value);
/* Writes the long form as two 12-bit values: latch, direction. */
HALVEX_API int32_t HALVEX_CALL DioWriteEL(int32_t id, uint16_t value1, uint16_t value2);
/* Sets level detection with two 12-bit values: watched, target. */
HALVEX_API int32_t HALVEX_CALL DioSetLevelE(int32_t id, uint16_t value1, uint16_t value2);
/* Reads level detection as two 12-bit values: caught, at level. */
HALVEX_API int32_t HALVEX_CALL DioReadLevelE(int32_t id, uint16_t *out1, uint16_t *out2);
/* Clears caught bits with one 12-bit value. */
HALVEX_API int32_t HALVEX_CALL DioClrLevelE(int32_t id, uint16_t value);

/* ---- Pattern generator -------------------------------------------------- */

/* Sets the generator's output parameters. The period is encoded into a step
 * code and a loop count: types 0 to 2 round it down to a multiple of 5 and
 * split it into steps and loop units (mode 0 and nonzero mode have their own
 * bases); type 3 sends it as the loop count with step code 1 (0 for period
 * 1); types 4 and 5, and every type above 5, send it unchanged as the loop
 * count with step code 0. */
HALVEX_API int32_t HALVEX_CALL DioPGOutParam(int32_t id, uint16_t mode, uint16_t param, uint16_t type, uint16_t period);
/* Loads length bytes of pattern data into the board from pattern address 0.
 * Exactly length bytes are read from data, which must hold them all. A
 * length of 0 succeeds without touching the board. */
HALVEX_API int32_t HALVEX_CALL DioPGSetData(int32_t id, uint16_t length, const uint8_t *data);
/* Starts a pattern run; 1 only if the board confirms that it started. */
HALVEX_API int32_t HALVEX_CALL DioPGOut(int32_t id, uint16_t word1, uint16_t word2, uint16_t word3);
/* Stops the pattern run (no answer is awaited). */
HALVEX_API int32_t HALVEX_CALL DioPGStop(int32_t id);
/* Reads the generator's state from the link's status lines: 0, 32, 64 or
 * 128. Nothing is stored on failure. */
HALVEX_API int32_t HALVEX_CALL DioPGStatus(int32_t id, uint16_t *status);
/* Clears the generator's state. */
HALVEX_API int32_t HALVEX_CALL DioPGClrStatus(int32_t id);
/* Sends one status byte (the low 8 bits of value; no answer is awaited). */
HALVEX_API int32_t HALVEX_CALL DioSetStatus(int32_t id, int32_t value);

/* Placeholders: they accept their arguments, do nothing and return 0. */
HALVEX_API int32_t HALVEX_CALL DioPGInParam(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
HALVEX_API int32_t HALVEX_CALL DioPGSetStart(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
HALVEX_API int32_t HALVEX_CALL DioGenCmd1(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
HALVEX_API int32_t HALVEX_CALL DioPGMemory(int32_t id, int32_t arg1, int32_t arg2);
HALVEX_API int32_t HALVEX_CALL DioPGGetData(int32_t id, int32_t arg1, int32_t arg2);
HALVEX_API int32_t HALVEX_CALL DioPGIn(int32_t id, int32_t arg1, int32_t arg2);
HALVEX_API int32_t HALVEX_CALL DioPGRamToRom(int32_t id, int32_t arg1, int32_t arg2);
HALVEX_API int32_t HALVEX_CALL DioPGRomToRam(int32_t id, int32_t arg1, int32_t arg2);

/* ---- Option channel ----------------------------------------------------- */

/* Sends requestLength bytes (0 to 15) to the firmware and hands back
 * replyLength bytes (0 to 15) of its answer. -1 if requestLength is out of
 * range, -2 if replyLength is; nothing is sent then. requestBytes may be null
 * when requestLength is 0, replyBytes when replyLength is 0; replyBytes is
 * written only on success. */
HALVEX_API int32_t HALVEX_CALL DioOption(int32_t id, int32_t requestLength, const uint8_t *requestBytes,
                                         int32_t replyLength, uint8_t *replyBytes);
/* Reads 16 bytes of the microcontroller's data memory from a 16-bit address.
 * After a failure the buffer may hold part of a reply. */
HALVEX_API int32_t HALVEX_CALL DioGetSRAM(int32_t id, int32_t address, uint8_t *sramBuffer);
/* Reads the microcontroller's 32-byte register block. After a failure the
 * buffer may hold part of a reply. */
HALVEX_API int32_t HALVEX_CALL DioGetRegis(int32_t id, uint8_t *registerBuffer);
/* Reads one byte from the I/O location ioAddress. */
HALVEX_API int32_t HALVEX_CALL DioGetIO(int32_t id, uint8_t ioAddress, uint8_t *ioValue);
/* Starts the firmware's boot loader, passing exactly 7 bytes of bootText:
 * it must point to at least 7 readable bytes, and a NUL among them is sent
 * like any other byte (a shorter string is read past its end). */
HALVEX_API int32_t HALVEX_CALL DioRunBTLD(int32_t id, const char *bootText);

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */

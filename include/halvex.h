/**
 * @file halvex.h
 * @brief halvex: control of USB digital-I/O boards.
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
 *
 * @par Environment
 * - `HALVEX_SIM`: read by the simulator build (`sim/libhalvex.so.1`,
 *   `/usr/lib/halvex/sim/libhalvex.so.1` when packaged): the simulated bus,
 *   its boards, `timing` and faults, and `replay:PATH`; see docs/simulator.md.
 * - `HALVEX_TRACE`: a file (or `-` for standard error) to which every build
 *   writes each entry point and the driver operations it makes; see
 *   docs/trace.md.
 *
 * @par Files
 * - `libhalvex.so.1`: the library; `halvex.dll` on Windows.
 * - `/usr/lib/udev/rules.d/60-halvex.rules`: gives the users at the machine
 *   and the plugdev group access to the boards' bridges.
 * - `halvex.pc`, `halvexConfig.cmake` (target `halvex::halvex`): for builds
 *   against the library.
 *
 * @par See also
 * halvexctl(1); halvex.hpp, the C++17 wrapper.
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

/**
 * Finds the attached board that holds this ID and opens it. Returns the ID,
 * -1 if the ID is not in 0 to 127, -2 if it is already open, -3 if no
 * attached board with that ID could be opened. The search asks each attached
 * device in turn: a device of the board's description that does not answer
 * costs one read time-out (1 s) before the next is tried, so with 15 such
 * devices attached one DioOpen takes 15 s; a board that answers with another
 * ID costs only its reply, and other devices almost nothing.
 * @param id Device ID of the board, 0 to 127.
 * @return The ID on success; -1 if the ID is out of range, -2 if it is open already, -3 if no board with that ID could
 * be opened.
 */
HALVEX_API int32_t HALVEX_CALL DioOpen(int32_t id);
/**
 * Closes one board. 1 also when it was not open; 0 for an ID out of range or
 * when the driver reported an error on close (the board is closed anyway).
 * @param id Device ID of the board, 0 to 127.
 * @return 1 when the board is closed (also when it was not open); 0 for an ID out of range or a close the driver
 * reported as failed.
 */
HALVEX_API int32_t HALVEX_CALL DioClose(int32_t id);
/**
 * Closes every open board; 0 if any close reported an error.
 * @return 1, or 0 if any close reported an error.
 */
HALVEX_API int32_t HALVEX_CALL DioCloseAll(void);
/**
 * Asks the board for its identity: its ID byte and second identity byte, each
 * 0 to 255. On failure *idByte is -1 and *idByte2 is left as it was.
 * @param id Device ID of the board, 0 to 127.
 * @param idByte Receives the board's ID byte, 0 to 255; -1 on failure.
 * @param idByte2 Receives the second identity byte, 0 to 255; left as it was on failure.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioGetID(int32_t id, int32_t *idByte, int32_t *idByte2);
/**
 * The firmware version, four bytes packed most significant first; 0 on
 * failure (a version of all zero bytes looks the same).
 * @param id Device ID of the board, 0 to 127.
 * @return The firmware version, four bytes packed most significant first; 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioGetVersion(int32_t id);
/**
 * Resets the board; the board stays open.
 * @param id Device ID of the board, 0 to 127.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReset(int32_t id);

/* ---- Byte-wide ports: main pair ---------------------------------------- */

/**
 * Sets the directions of the main port pair.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Directions of the low port's pins (on the simulated board a 1 bit is an output).
 * @param value2 Directions of the high port's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetDir(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Reads the main port pair.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives the low port's pins.
 * @param out2 Receives the high port's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioRead(int32_t id, uint8_t *out1, uint8_t *out2);
/**
 * Reads the long form of the main port pair, six bytes as the board's
 * firmware gives them: pins low, pins high, direction low, latch low,
 * direction high, latch high.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives pins low.
 * @param out2 Receives pins high.
 * @param out3 Receives direction low.
 * @param out4 Receives latch low.
 * @param out5 Receives direction high.
 * @param out6 Receives latch high.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3, uint8_t *out4,
                                        uint8_t *out5, uint8_t *out6);
/**
 * Writes the main port pair.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 The low port's latch.
 * @param value2 The high port's latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWrite(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Writes the long form of the main port pair, latches and directions in one
 * request: latch low, latch high, direction low, direction high.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Latch low.
 * @param value2 Latch high.
 * @param value3 Direction low.
 * @param value4 Direction high.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteL(int32_t id, uint8_t value1, uint8_t value2, uint8_t value3, uint8_t value4);
/**
 * Sets the level mode of the main port pair, low port then high: per pin, 1
 * keeps a caught bit until it is cleared, 0 lets it follow the pin.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Level mode of the low port's pins.
 * @param value2 Level mode of the high port's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioLevelMode(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Sets level detection on the main port pair: watched low, watched high,
 * target low, target high (which pins are watched, the level each waits for).
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Watched pins of the low port.
 * @param value2 Watched pins of the high port.
 * @param value3 Target levels of the low port.
 * @param value4 Target levels of the high port.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetLevel(int32_t id, uint8_t value1, uint8_t value2, uint8_t value3, uint8_t value4);
/**
 * Reads the level detection of the main port pair: caught low, caught high,
 * at level low, at level high.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives caught low.
 * @param out2 Receives caught high.
 * @param out3 Receives at level low.
 * @param out4 Receives at level high.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadLevel(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3, uint8_t *out4);
/**
 * Clears caught bits of the main port pair: low port, high port.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Caught bits to clear on the low port.
 * @param value2 Caught bits to clear on the high port.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioClrLevel(int32_t id, uint8_t value1, uint8_t value2);

/* ---- Byte-wide ports: port A -------------------------------------------- */

/**
 * Sets the direction of port A.
 * @param id Device ID of the board, 0 to 127.
 * @param value Directions of port A's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetDirA(int32_t id, uint8_t value);
/**
 * Reads port A.
 * @param id Device ID of the board, 0 to 127.
 * @param out Receives port A's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadA(int32_t id, uint8_t *out);
/**
 * Reads the long form of port A: pins, direction, latch.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives pins.
 * @param out2 Receives direction.
 * @param out3 Receives latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadAL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3);
/**
 * Writes port A.
 * @param id Device ID of the board, 0 to 127.
 * @param value Port A's latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteA(int32_t id, uint8_t value);
/**
 * Writes the long form of port A: latch, direction.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Latch.
 * @param value2 Direction.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteAL(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Sets level detection on port A: watched, target.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Watched.
 * @param value2 Target.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetLevelA(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Reads the level detection of port A: caught, at level.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives caught.
 * @param out2 Receives at level.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadLevelA(int32_t id, uint8_t *out1, uint8_t *out2);
/**
 * Clears caught bits of port A.
 * @param id Device ID of the board, 0 to 127.
 * @param value Caught bits to clear on port A.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioClrLevelA(int32_t id, uint8_t value);

/* ---- Byte-wide ports: port B -------------------------------------------- */

/**
 * Sets the direction of port B.
 * @param id Device ID of the board, 0 to 127.
 * @param value Directions of port B's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetDirB(int32_t id, uint8_t value);
/**
 * Reads port B.
 * @param id Device ID of the board, 0 to 127.
 * @param out Receives port B's pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadB(int32_t id, uint8_t *out);
/**
 * Reads the long form of port B: pins, direction, latch.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives pins.
 * @param out2 Receives direction.
 * @param out3 Receives latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadBL(int32_t id, uint8_t *out1, uint8_t *out2, uint8_t *out3);
/**
 * Writes port B.
 * @param id Device ID of the board, 0 to 127.
 * @param value Port B's latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteB(int32_t id, uint8_t value);
/**
 * Writes the long form of port B: latch, direction.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Latch.
 * @param value2 Direction.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteBL(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Sets level detection on port B: watched, target.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Watched.
 * @param value2 Target.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetLevelB(int32_t id, uint8_t value1, uint8_t value2);
/**
 * Reads the level detection of port B: caught, at level.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives caught.
 * @param out2 Receives at level.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadLevelB(int32_t id, uint8_t *out1, uint8_t *out2);
/**
 * Clears caught bits of port B.
 * @param id Device ID of the board, 0 to 127.
 * @param value Caught bits to clear on port B.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioClrLevelB(int32_t id, uint8_t value);

/* ---- 12-bit port over the main pair ------------------------------------- */
/* Values use bits 0 to 11; higher bits are dropped. Reads give values of up
 * to 14 bits: the board's high byte is taken whole. */

/**
 * Sets the 12-bit direction word.
 * @param id Device ID of the board, 0 to 127.
 * @param value The 12-bit direction word.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetDirE(int32_t id, uint16_t value);
/**
 * Reads one 12-bit value.
 * @param id Device ID of the board, 0 to 127.
 * @param out Receives the 12-bit value of the pins.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadE(int32_t id, uint16_t *out);
/**
 * Reads the long form as three 12-bit values: pins, direction, latch.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives pins.
 * @param out2 Receives direction.
 * @param out3 Receives latch.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadEL(int32_t id, uint16_t *out1, uint16_t *out2, uint16_t *out3);
/**
 * Writes one 12-bit value.
 * @param id Device ID of the board, 0 to 127.
 * @param value The 12-bit latch value.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteE(int32_t id, uint16_t value);
/**
 * Writes the long form as two 12-bit values: latch, direction.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Latch.
 * @param value2 Direction.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioWriteEL(int32_t id, uint16_t value1, uint16_t value2);
/**
 * Sets level detection with two 12-bit values: watched, target.
 * @param id Device ID of the board, 0 to 127.
 * @param value1 Watched.
 * @param value2 Target.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetLevelE(int32_t id, uint16_t value1, uint16_t value2);
/**
 * Reads level detection as two 12-bit values: caught, at level.
 * @param id Device ID of the board, 0 to 127.
 * @param out1 Receives caught.
 * @param out2 Receives at level.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioReadLevelE(int32_t id, uint16_t *out1, uint16_t *out2);
/**
 * Clears caught bits with one 12-bit value.
 * @param id Device ID of the board, 0 to 127.
 * @param value The 12-bit caught bits to clear.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioClrLevelE(int32_t id, uint16_t value);

/* ---- Pattern generator -------------------------------------------------- */

/**
 * Sets the generator's output parameters. The period is encoded into a step
 * code and a loop count: types 0 to 2 round it down to a multiple of 5 and
 * split it into steps and loop units (mode 0 and nonzero mode have their own
 * bases); type 3 sends it as the loop count with step code 1 (0 for period
 * 1); types 4 and 5, and every type above 5, send it unchanged as the loop
 * count with step code 0.
 * @param id Device ID of the board, 0 to 127.
 * @param mode The generator's mode; its 16 bits choose the rule set, its low byte is sent.
 * @param param The parameter word, sent as it is.
 * @param type The clock type: chooses how the period is encoded (see above).
 * @param period The period asked for, in the board's units.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioPGOutParam(int32_t id, uint16_t mode, uint16_t param, uint16_t type, uint16_t period);
/**
 * Loads length bytes of pattern data into the board from pattern address 0.
 * Exactly length bytes are read from data, which must hold them all. A length
 * of 0 succeeds without touching the board.
 * @param id Device ID of the board, 0 to 127.
 * @param length How many bytes of data to load, 0 to 65535.
 * @param data The pattern bytes: length of them are read.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioPGSetData(int32_t id, uint16_t length, const uint8_t *data);
/**
 * Starts a pattern run; 1 only if the board confirms that it started.
 * @param id Device ID of the board, 0 to 127.
 * @param word1 The first word of the run request (the simulated board: first pattern address).
 * @param word2 The second word (the simulated board: steps per pass).
 * @param word3 The third word (the simulated board: number of passes, 0 until stopped).
 * @return 1 if the board confirmed that the run started, else 0.
 */
HALVEX_API int32_t HALVEX_CALL DioPGOut(int32_t id, uint16_t word1, uint16_t word2, uint16_t word3);
/**
 * Stops the pattern run (no answer is awaited).
 * @param id Device ID of the board, 0 to 127.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioPGStop(int32_t id);
/**
 * Reads the generator's state from the link's status lines: 0, 32, 64 or 128.
 * Nothing is stored on failure.
 * @param id Device ID of the board, 0 to 127.
 * @param status Receives the state: 0, 32 (DCD), 64 (DSR) or 128 (RI).
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioPGStatus(int32_t id, uint16_t *status);
/**
 * Clears the generator's state.
 * @param id Device ID of the board, 0 to 127.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioPGClrStatus(int32_t id);
/**
 * Sends one status byte (the low 8 bits of value; no answer is awaited).
 * @param id Device ID of the board, 0 to 127.
 * @param value The value; only its low 8 bits are sent.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioSetStatus(int32_t id, int32_t value);

/**
 * Placeholders: they accept their arguments, do nothing and return 0.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @param arg3 Accepted and not used.
 * @param arg4 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGInParam(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @param arg3 Accepted and not used.
 * @param arg4 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGSetStart(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @param arg3 Accepted and not used.
 * @param arg4 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioGenCmd1(int32_t id, int32_t arg1, int32_t arg2, int32_t arg3, int32_t arg4);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGMemory(int32_t id, int32_t arg1, int32_t arg2);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGGetData(int32_t id, int32_t arg1, int32_t arg2);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGIn(int32_t id, int32_t arg1, int32_t arg2);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGRamToRom(int32_t id, int32_t arg1, int32_t arg2);
/**
 * A placeholder: accepts its arguments, sends nothing and does nothing.
 * @param id Device ID of the board, 0 to 127.
 * @param arg1 Accepted and not used.
 * @param arg2 Accepted and not used.
 * @return 0, always.
 */
HALVEX_API int32_t HALVEX_CALL DioPGRomToRam(int32_t id, int32_t arg1, int32_t arg2);

/* ---- Option channel ----------------------------------------------------- */

/**
 * Sends requestLength bytes (0 to 15) to the firmware and hands back
 * replyLength bytes (0 to 15) of its answer. -1 if requestLength is out of
 * range, -2 if replyLength is; nothing is sent then. requestBytes may be null
 * when requestLength is 0, replyBytes when replyLength is 0; replyBytes is
 * written only on success.
 * @param id Device ID of the board, 0 to 127.
 * @param requestLength How many request bytes to send, 0 to 15.
 * @param requestBytes The request bytes; may be null when requestLength is 0.
 * @param replyLength How many reply bytes to hand back, 0 to 15.
 * @param replyBytes Receives the reply; may be null when replyLength is 0.
 * @return 1 on success, 0 if the board did not answer whole, -1 if requestLength is out of range, -2 if replyLength is.
 */
HALVEX_API int32_t HALVEX_CALL DioOption(int32_t id, int32_t requestLength, const uint8_t *requestBytes,
                                         int32_t replyLength, uint8_t *replyBytes);
/**
 * Reads 16 bytes of the microcontroller's data memory from a 16-bit address.
 * After a failure the buffer may hold part of a reply.
 * @param id Device ID of the board, 0 to 127.
 * @param address The 16-bit data memory address of the first byte.
 * @param sramBuffer Receives the 16 bytes; must hold 16.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioGetSRAM(int32_t id, int32_t address, uint8_t *sramBuffer);
/**
 * Reads the microcontroller's 32-byte register block. After a failure the
 * buffer may hold part of a reply.
 * @param id Device ID of the board, 0 to 127.
 * @param registerBuffer Receives the 32 bytes; must hold 32.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioGetRegis(int32_t id, uint8_t *registerBuffer);
/**
 * Reads one byte from the I/O location ioAddress.
 * @param id Device ID of the board, 0 to 127.
 * @param ioAddress The I/O location to read.
 * @param ioValue Receives the byte read.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioGetIO(int32_t id, uint8_t ioAddress, uint8_t *ioValue);
/**
 * Starts the firmware's boot loader, passing exactly 7 bytes of bootText: it
 * must point to at least 7 readable bytes, and a NUL among them is sent like
 * any other byte (a shorter string is read past its end).
 * @param id Device ID of the board, 0 to 127.
 * @param bootText Points to the 7 bytes to pass; all 7 are read.
 * @return 1 on success, 0 on failure.
 */
HALVEX_API int32_t HALVEX_CALL DioRunBTLD(int32_t id, const char *bootText);

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */

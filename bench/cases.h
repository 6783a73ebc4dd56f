// The cases every benchmark tool runs: one per entry point, each next to a
// baseline that makes the same driver calls directly against the no-op
// driver, plus the 65535-byte pattern upload and the open with 1, 8 and 32
// attached devices.
#ifndef HALVEX_BENCH_CASES_H
#define HALVEX_BENCH_CASES_H

#include <span>
#include <string>

namespace bench {

inline constexpr int kBoard = 3;  // the device ID of the board every case talks to

struct Case {
  const char *name;
  void (*library)();   // one run through the library
  void (*baseline)();  // the same driver calls, made directly
  int devices = 1;     // attached devices; the last one is the board
  bool othersAreBoards = true;
  bool opensBoard = false;  // the run opens and closes the board itself
};

std::span<const Case> Cases();

// Attaches the case's devices and, unless the case opens the board itself,
// opens the board through the library and a handle for the baseline.
// False if the board did not open.
bool Prepare(const Case &c);
// Closes everything the library holds open.
void Release();

// Empty when a run of the library and a run of the baseline make the same
// driver calls with the same lengths, else a description of the first
// difference.
std::string CompareDriverCalls(const Case &c);
// How many driver calls one library run makes.
std::size_t DriverCalls(const Case &c);

}  // namespace bench

#endif  // HALVEX_BENCH_CASES_H

// A D2XX driver that does no work: every write is accepted whole and every
// read returns its full length at once. The library built against it costs
// what the library itself costs, and a baseline that makes the same driver
// calls directly shows what the calls alone cost.
#ifndef HALVEX_BENCH_NOOP_DRIVER_H
#define HALVEX_BENCH_NOOP_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "driver/d2xx.h"

namespace noop {

// Which driver operation a traced call was.
enum class Op : uint8_t {
  ListDevices,
  Open,
  SetTimeouts,
  GetDeviceInfo,
  SetLatencyTimer,
  SetFlowControl,
  SetBaudRate,
  SetDataCharacteristics,
  SetDtr,
  Write,
  Read,
  GetModemStatus,
  Close,
};
const char *Name(Op op);

// One driver call while tracing is on: the operation, the device it reached
// (or the index opened) and, for a write or a read, the length asked for.
struct Call {
  Op op;
  int16_t device;
  uint32_t length;
  bool operator==(const Call &) const = default;
};

// Attaches `count` devices, all described as boards. The last answers the
// identity request with boardId; the others answer with other IDs when
// othersAreBoards is set, and are devices of another description otherwise.
void Attach(int count, int boardId, bool othersAreBoards = true);
int DeviceCount();

// Tracing records every driver call from StartTrace on, up to kTraceCapacity.
inline constexpr std::size_t kTraceCapacity = 16384;
void StartTrace();
// Stops recording; the calls made since StartTrace, and how many there were
// (more than kTraceCapacity means some were not kept).
std::size_t StopTrace(const Call **calls);

}  // namespace noop

#endif  // HALVEX_BENCH_NOOP_DRIVER_H

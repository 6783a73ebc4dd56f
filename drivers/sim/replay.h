// Plays a wire trace (docs/trace.md) back in place of the simulated bus.
// Each operation the library makes must be the next one recorded: the same
// operation with the same arguments and the same bytes written. It then gets
// the recorded status and outputs (counts, handles, bytes read), and under
// `timing` takes the recorded time. The first operation that differs stops
// the replay: a message on standard error names the trace's line and shows
// the recorded and the actual operation, and every later operation fails.
#ifndef HALVEX_SIM_REPLAY_H
#define HALVEX_SIM_REPLAY_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/d2xx.h"

namespace halvex::sim {

struct RecordedOperation {
  std::size_t line = 0;  // in the trace file, from 1
  std::string in;        // what the library passed, as the trace writes it
  FT_STATUS status = FT_OK;
  std::string out;  // the driver's outputs after the status
  uint64_t durationUs = 0;
};

class Replay {
 public:
  // Reads the trace; false with a message on standard error if it cannot
  // be read or is no trace of a version this replay knows. With `sleep`
  // (under `timing`) every operation takes its recorded time.
  bool Load(const std::string &path, void (*sleep)(uint64_t microseconds));

  FT_STATUS ListDevices(void *count, uint32_t flags);
  FT_STATUS Open(int index, FT_HANDLE *handle);
  FT_STATUS SetTimeouts(FT_HANDLE h, uint32_t readMs, uint32_t writeMs);
  FT_STATUS GetDeviceInfo(FT_HANDLE h, uint32_t *type, uint32_t *usbId, char *serial, char *description);
  FT_STATUS SetLatencyTimer(FT_HANDLE h, uint8_t ms);
  FT_STATUS SetFlowControl(FT_HANDLE h, uint16_t flow, uint8_t xon, uint8_t xoff);
  FT_STATUS SetBaudRate(FT_HANDLE h, uint32_t baud);
  FT_STATUS SetDataCharacteristics(FT_HANDLE h, uint8_t bits, uint8_t stop, uint8_t parity);
  FT_STATUS SetDtr(FT_HANDLE h);
  FT_STATUS Write(FT_HANDLE h, const void *bytes, uint32_t n, uint32_t *written);
  FT_STATUS Read(FT_HANDLE h, void *bytes, uint32_t n, uint32_t *received);
  FT_STATUS GetModemStatus(FT_HANDLE h, uint32_t *modemStatus);
  FT_STATUS Close(FT_HANDLE h);

 private:
  // The next recorded operation if it is `actual`, else null (and the replay
  // has stopped).
  const RecordedOperation *Next(const char *actual);
  // Next for the operation as `in` writes it with these arguments.
  template <typename In, typename... A>
  const RecordedOperation *Match(In in, A... args);

  std::string path_;
  void (*sleep_)(uint64_t) = nullptr;
  std::vector<RecordedOperation> operations_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace halvex::sim

#endif  // HALVEX_SIM_REPLAY_H

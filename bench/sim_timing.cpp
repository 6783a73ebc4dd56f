// The simulated bus in real time (HALVEX_SIM=timing): a 65535-byte pattern
// upload and 1000 DioWrite calls, timed against the floor the wire sets. At
// 38400 baud, 8N1, a byte takes 10 bits = 260.4 us, and the bridge holds a
// short reply until its latency timer (2 ms) runs out, so an exchange of a
// request and its reply can take no less than
//   (request bytes + reply bytes) * 10 / 38400 s + 2 ms.
//
// Beside each figure: the same waits made with the same sleeps of the
// operating system and no library or simulator at all, which is as close to
// the floor as a program that sleeps for the wire can come here.
//
//   halvex_sim_timing [DioWrite calls] [upload bytes]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "halvex.h"

namespace {

constexpr int kBoard = 3;
constexpr double kBaud = 38400;
constexpr double kBitsPerByte = 10;  // start, eight data bits, stop
constexpr double kLatencyMs = 2;

double ExchangeFloorMs(double requestBytes, double replyBytes) {
  return (requestBytes + replyBytes) * kBitsPerByte * 1000 / kBaud + kLatencyMs;
}

// Whole microseconds of wire time, rounded up, as the simulated bus waits.
uint64_t WireUs(uint64_t bytes) { return (bytes * 10 * 1'000'000 + 38400 - 1) / 38400; }

// What the simulated bus waits for one exchange: the request's wire time in
// the write, the reply's and the latency timer in the read.
void SleepLikeTheBus(uint64_t requestBytes, uint64_t replyBytes) {
  std::this_thread::sleep_for(std::chrono::microseconds(WireUs(requestBytes)));
  std::this_thread::sleep_for(std::chrono::microseconds(WireUs(replyBytes) + 2000));
}

struct Figure {
  const char *what;
  long exchanges;
  long wireBytes;
  double floorMs;
  double measuredMs;
  double sleepsMs;
};

template <typename F>
double MeasureMs(F &&run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  const long writes = argc > 1 ? std::atol(argv[1]) : 1000;
  const long uploadBytes = argc > 2 ? std::atol(argv[2]) : 65535;
  if (writes < 1 || uploadBytes < 1 || uploadBytes > 65535) {
    std::fprintf(stderr, "usage: %s [DioWrite calls >= 1] [upload bytes 1 to 65535]\n", argv[0]);
    return 2;
  }
  setenv("HALVEX_SIM", "board:3;timing", 1);
  if (DioOpen(kBoard) != kBoard) {
    std::fprintf(stderr, "halvex_sim_timing: the simulated board did not open\n");
    return 1;
  }
  std::vector<Figure> figures;
  bool ok = true;

  // One request of 8 header bytes and up to 16 data bytes per chunk, each
  // acknowledged with one byte.
  std::vector<uint8_t> data(static_cast<std::size_t>(uploadBytes));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Figure upload{"DioPGSetData", 0, 0, 0, 0, 0};
  for (long offset = 0; offset < uploadBytes; offset += 16) {
    const long n = uploadBytes - offset < 16 ? uploadBytes - offset : 16;
    ++upload.exchanges;
    upload.wireBytes += 8 + n + 1;
    upload.floorMs += ExchangeFloorMs(static_cast<double>(8 + n), 1);
  }
  upload.measuredMs =
      MeasureMs([&] { ok &= DioPGSetData(kBoard, static_cast<uint16_t>(uploadBytes), data.data()) == 1; });
  upload.sleepsMs = MeasureMs([&] {
    for (long offset = 0; offset < uploadBytes; offset += 16) {
      SleepLikeTheBus(static_cast<uint64_t>(8 + (uploadBytes - offset < 16 ? uploadBytes - offset : 16)), 1);
    }
  });
  figures.push_back(upload);

  // Three request bytes, one acknowledgement.
  Figure write{"DioWrite", writes, writes * 4, static_cast<double>(writes) * ExchangeFloorMs(3, 1), 0, 0};
  write.measuredMs = MeasureMs([&] {
    for (long i = 0; i < writes; ++i) ok &= DioWrite(kBoard, static_cast<uint8_t>(i), static_cast<uint8_t>(~i)) == 1;
  });
  write.sleepsMs = MeasureMs([&] {
    for (long i = 0; i < writes; ++i) SleepLikeTheBus(3, 1);
  });
  figures.push_back(write);
  DioCloseAll();

  std::printf("%-14s %9s %10s %10s %12s %8s %10s %8s %10s\n", "operation", "exchanges", "wire bytes", "floor ms",
              "measured ms", "ratio", "sleeps ms", "ratio", "above us");
  for (const Figure &f : figures) {
    std::printf("%-14s %9ld %10ld %10.1f %12.1f %8.3f %10.1f %8.3f %10.1f\n", f.what, f.exchanges, f.wireBytes,
                f.floorMs, f.measuredMs, f.measuredMs / f.floorMs, f.sleepsMs, f.sleepsMs / f.floorMs,
                (f.measuredMs - f.floorMs) * 1000 / static_cast<double>(f.exchanges));
  }
  std::printf(
      "\nfloor: wire time at 38400 baud 8N1 plus one 2 ms latency period per reply; measured: through the library\n"
      "on the simulated bus in real time; sleeps: the simulated bus's sleeps alone, without library or simulator;\n"
      "ratio: each over the floor; above: measured minus floor, per exchange.\n");
  if (!ok) std::fprintf(stderr, "halvex_sim_timing: a call failed\n");
  return ok ? 0 : 1;
}

// The libftdi layer between a reply and the caller: how long after a reply
// has arrived at the bridge FT_Read returns with it, through the real
// libftdi and libusb over a simulated FT232R on a umockdev testbed. The
// board behind the chip is ours: it makes each reply available at a moment
// it chooses (a delay after the request) and notes when the chip handed it
// to the host, so three moments are known for every reply:
//   ready     the reply is in the chip and may go to the host
//   taken     the chip puts it into a bulk IN transfer for the host
//   returned  FT_Read (or DioRead) returns with it
// Run under umockdev-wrapper.
//
//   umockdev-wrapper halvex_ftdi_latency [exchanges per delay]
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "driver/d2xx.h"
#include "halvex.h"
#include "simulated_ft232r.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBoard = 7;

// Answers every request with its reply length in bytes once `delay` has
// passed since the request arrived: `@` with the identity, `G` with two
// port bytes.
class TimedBoard : public ftdi_test::Responder {
 public:
  void SetDelay(Clock::duration delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  void Receive(const uint8_t *bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    if (n == 0) return;
    ready_ = Clock::now() + delay_;
    taken_.reset();
    length_ = 0;
    if (bytes[0] == '@') {
      reply_[0] = kBoard;
      reply_[1] = 0x42;
      length_ = 2;
    } else if (bytes[0] == 'G') {
      reply_[0] = 0x12;
      reply_[1] = 0x34;
      length_ = 2;
    } else {
      reply_[0] = bytes[0];
      length_ = 1;
    }
    sent_ = 0;
  }
  std::size_t Pending() override {
    std::lock_guard lock(mutex_);
    return Clock::now() >= ready_ ? length_ - sent_ : 0;
  }
  std::size_t TakeReply(uint8_t *out, std::size_t max) override {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (now < ready_) return 0;
    const std::size_t n = std::min(max, length_ - sent_);
    std::memcpy(out, reply_ + sent_, n);
    sent_ += n;
    if (n > 0 && !taken_) taken_ = now;
    return n;
  }
  uint32_t ModemStatus() override { return 0x10; }

  // The moments of the last reply.
  Clock::time_point Ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  std::optional<Clock::time_point> Taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  Clock::duration delay_{};
  Clock::time_point ready_{};
  std::optional<Clock::time_point> taken_;
  uint8_t reply_[2] = {};
  std::size_t length_ = 0, sent_ = 0;
};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Spread {
  double median, p90, max;
};
Spread Of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
  };
  return {at(0.5), at(0.9), values.back()};
}

// One exchange per run: a request, then the 2-byte reply. Returns the time
// from ready to taken and from taken to returned, in microseconds.
template <typename Exchange>
bool Measure(TimedBoard &board, Exchange &&exchange, int runs, std::vector<double> &toTaken,
             std::vector<double> &toReturn) {
  for (int i = 0; i < runs; ++i) {
    if (!exchange()) return false;
    const Clock::time_point returned = Clock::now();
    const std::optional<Clock::time_point> taken = board.Taken();
    if (!taken) return false;
    toTaken.push_back(Us(*taken - board.Ready()));
    toReturn.push_back(Us(returned - *taken));
  }
  return true;
}

void Print(const char *path, double delayMs, const std::vector<double> &toTaken, const std::vector<double> &toReturn) {
  std::vector<double> total(toTaken.size());
  for (std::size_t i = 0; i < total.size(); ++i) total[i] = toTaken[i] + toReturn[i];
  const Spread a = Of(toTaken), b = Of(toReturn), c = Of(total);
  std::printf("%-8s %6.1f %9.0f %7.0f %7.0f %9.0f %7.0f %7.0f %9.0f %7.0f %7.0f\n", path, delayMs, a.median, a.p90,
              a.max, b.median, b.p90, b.max, c.median, c.p90, c.max);
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  const char *preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
    std::fprintf(stderr, "halvex_ftdi_latency: run it under umockdev-wrapper\n");
    return 2;
  }
  if (runs < 1) return 2;
  UMockdevTestbed *testbed = umockdev_testbed_new();
  TimedBoard board;
  bool ok = true;
  {
    ftdi_test::SimulatedFt232r chip(testbed, board, 2, "PORTBOX", "HXLAT001");
    std::printf("%-8s %6s %27s %27s %27s\n", "", "", "ready to taken, us", "taken to returned, us",
                "ready to returned, us");
    std::printf("%-8s %6s %9s %7s %7s %9s %7s %7s %9s %7s %7s\n", "path", "delay", "median", "p90", "max", "median",
                "p90", "max", "median", "p90", "max");
    const double delaysMs[] = {0, 0.5, 1.5, 3, 10};

    // The driver operations alone, with the library's link settings.
    FT_HANDLE handle = nullptr;
    uint32_t count = 0;
    ok = FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) == FT_OK && count == 1 && FT_Open(0, &handle) == FT_OK;
    if (ok) {
      FT_SetTimeouts(handle, 1000, 1000);
      FT_SetLatencyTimer(handle, 2);
      FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
      FT_SetBaudRate(handle, 38400);
      FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
      FT_SetDtr(handle);
      for (const double delay : delaysMs) {
        board.SetDelay(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delay)));
        std::vector<double> toTaken, toReturn;
        ok &= Measure(
            board,
            [&] {
              uint8_t request = 'G', reply[2];
              uint32_t n = 0;
              return FT_Write(handle, &request, 1, &n) == FT_OK && n == 1 && FT_Read(handle, reply, 2, &n) == FT_OK &&
                     n == 2;
            },
            runs, toTaken, toReturn);
        if (ok) Print("FT_Read", delay, toTaken, toReturn);
      }
      FT_Close(handle);
    }

    // The same through the library's entry point.
    board.SetDelay({});
    if (ok && DioOpen(kBoard) == kBoard) {
      for (const double delay : delaysMs) {
        board.SetDelay(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delay)));
        std::vector<double> toTaken, toReturn;
        ok &= Measure(
            board,
            [&] {
              uint8_t low = 0, high = 0;
              return DioRead(kBoard, &low, &high) == 1;
            },
            runs, toTaken, toReturn);
        if (ok) Print("DioRead", delay, toTaken, toReturn);
      }
      DioCloseAll();
    } else {
      ok = false;
    }
  }
  g_object_unref(testbed);
  std::printf(
      "\ndelay: from the request's arrival at the chip until the board's reply is ready; latency timer 2 ms.\n");
  if (!ok) std::fprintf(stderr, "halvex_ftdi_latency: an exchange failed\n");
  return ok ? 0 : 1;
}

// `timing`: a reply that never comes costs the library its three read
// time-outs of one second each in real time, and a reply that comes costs no
// time-out at all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "halvex.h"

namespace {

template <typename Call>
double Seconds(Call call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SimTiming, AMissingReplyCostsThreeRealReadTimeOuts) {
  setenv("HALVEX_SIM", "timing;board:0,drop=2", 1);
  ASSERT_EQ(DioOpen(0), 0);
  EXPECT_GE(Seconds([] { EXPECT_EQ(DioWrite(0, 1, 2), 0); }), 3.0);
  EXPECT_LT(Seconds([] { EXPECT_EQ(DioWrite(0, 1, 2), 1); }), 1.0) << "an answered request waits for no time-out";
  EXPECT_EQ(DioCloseAll(), 1);
}

}  // namespace

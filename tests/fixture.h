// The fixture shared by the tests against the fake driver.
#ifndef HALVEX_TESTS_FIXTURE_H
#define HALVEX_TESTS_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "halvex.h"
#include "support/fake_driver.h"

namespace fake {

// Each test starts with an empty bus and every slot free, and ends with every
// handle closed and no call on a handle that was not open.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DioCloseAll();
    bus().Reset();
  }
  void TearDown() override {
    DioCloseAll();
    EXPECT_THAT(bus().violations(), ::testing::IsEmpty()) << bus().Transcript();
    EXPECT_EQ(bus().OpenHandles(), 0u);
    bus().Reset();
  }
  // Attaches a board with this ID, opens it and clears the log; returns its
  // enumeration index.
  int OpenBoard(int id) {
    const int index = bus().AttachBoard(id);
    EXPECT_EQ(DioOpen(id), id) << bus().Transcript();
    bus().ClearLog();
    return index;
  }
  Device &board(int index) { return bus().device(index); }
};

}  // namespace fake

#endif  // HALVEX_TESTS_FIXTURE_H

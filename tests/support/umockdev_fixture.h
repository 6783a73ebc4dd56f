// A fresh umockdev testbed for each test: the /sys and /dev that the code
// under test sees, once umockdev-wrapper has preloaded the library that
// points them there. For the tests of the ftdi and tty drivers and of
// halvexctl doctor.
#ifndef HALVEX_TESTS_SUPPORT_UMOCKDEV_FIXTURE_H
#define HALVEX_TESTS_SUPPORT_UMOCKDEV_FIXTURE_H

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace umockdev_test {

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        << "run this test under umockdev-wrapper";
    testbed_ = umockdev_testbed_new();
    root_ = umockdev_testbed_get_root_dir(testbed_);
  }
  void TearDown() override {
    if (testbed_ != nullptr) g_object_unref(testbed_);
  }

  UMockdevTestbed *testbed_ = nullptr;
  std::string root_;  // the testbed's directory, which holds its sys and dev
};

}  // namespace umockdev_test

#endif  // HALVEX_TESTS_SUPPORT_UMOCKDEV_FIXTURE_H

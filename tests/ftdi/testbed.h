// The test bed both test files share: a umockdev testbed per test, simulated
// FT232R chips on it, and the simulator's board model behind each chip.
#ifndef HALVEX_TESTS_FTDI_TESTBED_H
#define HALVEX_TESTS_FTDI_TESTBED_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "halvex.h"
#include "sim/board_model.h"
#include "simulated_ft232r.h"
#include "support/umockdev_fixture.h"

namespace ftdi_test {

using halvex::sim::BoardConfig;
using halvex::sim::BoardModel;
using Clock = std::chrono::steady_clock;

// The board model behind the chip's serial side. Its clock follows real
// time, as a board's does. A test can hold the board's replies back (they
// reach the chip when released), let only some bytes of them through, and
// set the modem lines the chip sees.
class Board : public Responder {
 public:
  explicit Board(BoardConfig config) : model_(std::move(config)), last_(Clock::now()) {}

  void Receive(const uint8_t *bytes, std::size_t n) override {
    std::lock_guard lock(mutex_);
    Tick();
    model_.Receive(bytes, n);
  }
  std::size_t Pending() override {
    std::lock_guard lock(mutex_);
    Tick();
    return std::min(model_.Pending(), budget_.value_or(SIZE_MAX));
  }
  std::size_t TakeReply(uint8_t *out, std::size_t max) override {
    std::lock_guard lock(mutex_);
    Tick();
    const std::size_t n = model_.TakeReply(out, std::min(max, budget_.value_or(SIZE_MAX)));
    if (budget_) *budget_ -= n;
    return n;
  }
  uint32_t ModemStatus() override {
    std::lock_guard lock(mutex_);
    Tick();
    return lines_ ? *lines_ : model_.ModemStatus();
  }

  void HoldReplies(bool hold) { LetThrough(hold ? std::optional<std::size_t>(0) : std::nullopt); }
  // Only the next n reply bytes reach the chip; nullopt: all of them.
  void LetThrough(std::optional<std::size_t> n) {
    std::lock_guard lock(mutex_);
    budget_ = n;
  }
  void SetModemLines(std::optional<uint32_t> lines) {
    std::lock_guard lock(mutex_);
    lines_ = lines;
  }
  // Views are read between library calls, when the chip is idle.
  BoardModel &model() { return model_; }

 private:
  void Tick() {
    const Clock::time_point now = Clock::now();
    model_.Advance(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - last_).count()));
    last_ = now;
  }

  std::mutex mutex_;
  BoardModel model_;
  Clock::time_point last_;
  std::optional<std::size_t> budget_;
  std::optional<uint32_t> lines_;
};

// A fresh testbed for each test; every chip leaves with it.
class Testbed : public umockdev_test::Fixture {
 protected:
  void TearDown() override {
    DioCloseAll();
    chips_.clear();
    boards_.clear();
    Fixture::TearDown();
  }

  // A chip on bus 1 at this address with a board of this device ID behind it.
  SimulatedFt232r &Attach(int address, uint8_t deviceId, const std::string &description = "PORTBOX",
                          const std::string &serial = "", ChipType type = ChipType::Ft232r) {
    BoardConfig config;
    config.deviceId = deviceId;
    config.idByte2 = 0x42;
    config.firmwareVersion = 0x01020304;
    boards_.push_back(std::make_unique<Board>(config));
    chips_.push_back(std::make_unique<SimulatedFt232r>(testbed_, *boards_.back(), address, description,
                                                       serial.empty() ? "HX00000" + std::to_string(address) : serial,
                                                       type));
    return *chips_.back();
  }
  Board &board(std::size_t i) { return *boards_.at(i); }

  std::vector<std::unique_ptr<Board>> boards_;
  std::vector<std::unique_ptr<SimulatedFt232r>> chips_;
};

}  // namespace ftdi_test

#endif  // HALVEX_TESTS_FTDI_TESTBED_H

// The boards a virtual-board server exports: each an FTDI chip with the
// simulator's board model behind its serial side, described by the same text
// as HALVEX_SIM plus unplug-after=SECONDS, with the faults counted as the
// simulator counts them (bulk OUT transfers since the host last reset the
// chip's serial side, as an open does).
#ifndef HALVEX_VIRTUAL_BOARD_BOARD_H
#define HALVEX_VIRTUAL_BOARD_BOARD_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_model.h"
#include "ft_chip.h"
#include "sim_config.h"
#include "usbip.h"

namespace halvex::vboard {

// One device of the description, with what the simulator's text has no
// word for.
struct BoardSpec {
  halvex::sim::DeviceEntry entry;
  std::optional<std::chrono::milliseconds> unplugAfter;  // from each attach
};

struct Description {
  bool ok = false;
  std::vector<BoardSpec> boards;
  std::string error;  // when not ok: one line
};

// The HALVEX_SIM text with unplug-after=SECONDS (decimal, up to three
// places after the point) among a device's options. "timing" is accepted
// and changes nothing: a virtual board always runs in real time.
Description ParseDescription(std::string_view text);

// The board model behind the chip, running on the time it is given.
class ModelSerial : public SerialSide {
 public:
  explicit ModelSerial(const halvex::sim::DeviceEntry &entry);
  void Tick(Clock::time_point now);
  void Receive(const uint8_t *bytes, std::size_t n) override;
  std::size_t Pending() override;
  std::size_t TakeReply(uint8_t *out, std::size_t max) override;
  uint32_t ModemStatus() override;
  halvex::sim::BoardModel *model() { return model_.get(); }

 private:
  std::unique_ptr<halvex::sim::BoardModel> model_;  // null: a device without the board's firmware
  Clock::time_point last_{};
};

class VirtualBoard : public usbip::Device {
 public:
  VirtualBoard(const BoardSpec &spec, unsigned number);
  usbip::DeviceInfo Info() const override { return info_; }
  FtChip &chip() override { return *chip_; }
  bool Out(uint8_t endpoint, const uint8_t *bytes, std::size_t n, Clock::time_point now,
           std::size_t &accepted) override;
  void Tick(Clock::time_point now) override { serial_.Tick(now); }

  // A new attach: a chip as at power-up, the unplug-after clock started.
  void Plug(Clock::time_point now);
  std::optional<Clock::time_point> UnplugDue() const { return unplugDue_; }
  const BoardSpec &spec() const { return spec_; }
  bool attached = false;

 private:
  BoardSpec spec_;
  usbip::DeviceInfo info_;
  ModelSerial serial_;
  std::unique_ptr<FtChip> chip_;
  unsigned resetsSeen_ = 0;
  uint32_t requests_ = 0;  // bulk OUT transfers since the serial side was last reset
  std::optional<Clock::time_point> unplugDue_;
};

// Every board of one server, exported by bus ID 1-1, 1-2, ...
class BoardTable : public usbip::Exporter {
 public:
  explicit BoardTable(const std::vector<BoardSpec> &specs);
  std::vector<usbip::DeviceInfo> List() override;
  usbip::Device *Import(const std::string &busId, uint32_t &status) override;
  void Release(usbip::Device *device) override;
  std::vector<std::unique_ptr<VirtualBoard>> &boards() { return boards_; }

 private:
  std::vector<std::unique_ptr<VirtualBoard>> boards_;
};

}  // namespace halvex::vboard

#endif  // HALVEX_VIRTUAL_BOARD_BOARD_H

// A simulated FTDI chip on a umockdev testbed: its sysfs description for
// libusb and libftdi to find, and an ioctl handler on its usbfs node that
// plays the kernel (interface claims, the serial driver's binding, URBs
// submitted, reaped and discarded). The chip itself (descriptors, requests,
// bulk packets) is the virtual board's chip model, halvex_ft_chip; this is
// only the usbfs glue over it. An FT232R unless told otherwise.
#ifndef HALVEX_TESTS_FTDI_SIMULATED_FT232R_H
#define HALVEX_TESTS_FTDI_SIMULATED_FT232R_H

#include <umockdev.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "ft_chip.h"

namespace ftdi_test {

// The firmware behind the chip's serial side.
using Responder = halvex::vboard::SerialSide;
// What the chip was last told by the host.
using LinkSettings = halvex::vboard::LinkSettings;
using halvex::vboard::ChipType;

class SimulatedFt232r {
 public:
  // Adds the device as bus 1 device `address` to the testbed.
  SimulatedFt232r(UMockdevTestbed *testbed, Responder &board, int address, std::string description, std::string serial,
                  ChipType type = ChipType::Ft232r);
  ~SimulatedFt232r();
  SimulatedFt232r(const SimulatedFt232r &) = delete;
  SimulatedFt232r &operator=(const SimulatedFt232r &) = delete;

  LinkSettings Settings() const;
  bool SerialDriverBound() const;         // the kernel's serial driver holds the interface
  unsigned SerialDriverDetaches() const;  // times it was made to let go
  bool Claimed() const;                   // a usbfs user holds the interface
  // The next bulk OUT transfer hands only `bytes` to the board; the rest
  // stays in the chip until the host gives up on the transfer.
  void AcceptOnly(std::size_t bytes);
  std::size_t BytesFromHost() const;            // every byte handed to the board so far
  std::size_t ReadsSubmitted() const;           // bulk IN transfers the host asked for so far
  halvex::vboard::PacketCounts Counts() const;  // how the chip's packets fell into transfers
  // The cable is pulled: transfers in flight end, every later request fails
  // as on a vanished device, and the device leaves sysfs.
  void Unplug();
  // The next bulk IN transfer carries its packet but ends with an error, as
  // one the line spoiled.
  void FailNextRead();
  // The chip's reset request stalls while `stall` holds.
  void StallReset(bool stall);
  std::string SysPath() const { return syspath_; }

 private:
  struct Urb;
  static gboolean OnIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer self);
  static void OnVanished(UMockdevIoctlBase *handler, UMockdevIoctlClient *client, gpointer self);
  bool HandleIoctl(UMockdevIoctlClient *client);
  void SetClaimant(UMockdevIoctlClient *client);
  void Submit(UMockdevIoctlClient *client);
  void Reap(UMockdevIoctlClient *client);
  void Discard(UMockdevIoctlClient *client);
  void Control(Urb &urb);

  UMockdevTestbed *testbed_;
  UMockdevIoctlBase *handler_;
  std::string devnode_;
  std::string syspath_;

  mutable std::mutex mutex_;
  halvex::vboard::FtChip chip_;
  bool serialDriverBound_ = true;
  UMockdevIoctlClient *claimant_ = nullptr;  // the usbfs user holding the interface, referenced
  bool unplugged_ = false;
  std::size_t acceptOnly_ = SIZE_MAX;
  std::size_t bytesFromHost_ = 0;
  std::size_t readsSubmitted_ = 0;
  unsigned detaches_ = 0;
  bool failNextRead_ = false;
  bool stallReset_ = false;
  std::deque<Urb *> inFlight_;
  std::deque<Urb *> done_;
};

}  // namespace ftdi_test

#endif  // HALVEX_TESTS_FTDI_SIMULATED_FT232R_H

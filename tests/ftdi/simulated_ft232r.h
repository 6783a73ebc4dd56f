// A simulated FT232R on a umockdev testbed: its sysfs description for libusb
// and libftdi to find, and an ioctl handler on its usbfs node that plays the
// kernel (interface claims, the serial driver's binding, URBs submitted,
// reaped and discarded) and the chip (its vendor requests, string
// descriptors, bulk OUT into the board and bulk IN packets that begin with
// the two status bytes).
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

namespace ftdi_test {

// The firmware behind the chip's serial side.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void Receive(const uint8_t *bytes, std::size_t n) = 0;
  virtual std::size_t Pending() = 0;
  virtual std::size_t TakeReply(uint8_t *out, std::size_t max) = 0;
  virtual uint32_t ModemStatus() = 0;  // CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80
};

// What the chip was last told by the host.
struct LinkSettings {
  std::optional<unsigned> latencyMs;
  std::optional<uint16_t> flowIndex;  // the flow-control request's index word
  std::optional<unsigned> baud;       // decoded from the divisor
  std::optional<uint16_t> dataValue;  // bits, parity << 8, stop bits << 11, break << 14
  bool dtr = false;
  bool rts = false;
  unsigned resets = 0;
};

class SimulatedFt232r {
 public:
  // Adds the device as bus 1 device `address` to the testbed.
  SimulatedFt232r(UMockdevTestbed *testbed, Responder &board, int address, std::string description, std::string serial);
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
  std::size_t BytesFromHost() const;   // every byte handed to the board so far
  std::size_t ReadsSubmitted() const;  // bulk IN transfers the host asked for so far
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
  bool FillIn(Urb &urb, std::chrono::steady_clock::time_point now);

  UMockdevTestbed *testbed_;
  UMockdevIoctlBase *handler_;
  Responder &board_;
  std::string devnode_;
  std::string syspath_;
  std::string description_;
  std::string serial_;

  mutable std::mutex mutex_;
  LinkSettings settings_;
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

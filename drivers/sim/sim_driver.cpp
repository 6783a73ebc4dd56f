// The 13 driver operations over a simulated bus. HALVEX_SIM describes the
// bus (docs/simulator.md); without it, another FTDI device and boards 0 and 1
// are attached. Time is virtual unless `timing` is given: every write, reply,
// time-out and status poll moves the boards' clocks by the time it would take
// on the wire, without waiting. With `timing` the same operations take that
// time for real, and the boards' clocks follow the real clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board_model.h"
#include "device/link.h"
#include "driver/d2xx.h"
#include "replay.h"
#include "sim_config.h"
#include "vcd.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace halvex::sim {
namespace {

constexpr uint32_t kDeviceType232R = 5;
constexpr uint32_t kUsbId = 0x04036001;

void SleepUs(uint64_t us) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>((us + 999) / 1000));
#else
  std::this_thread::sleep_for(std::chrono::microseconds(us));
#endif
}

bool InRange(uint32_t n, uint32_t first, uint32_t last) { return first != 0 && n >= first && n <= last; }

// The link as an open handle set it up; every open starts from these.
struct Link {
  uint32_t requests = 0;  // writes since the open
  uint32_t readTimeoutMs = 1000, writeTimeoutMs = 1000;
  uint32_t latencyMs = 16;
  uint32_t baud = 9600;
  uint8_t wordLength = 8, stopBits = 0, parity = 0;
};

struct Attached {
  DeviceEntry entry;
  std::unique_ptr<BoardModel> model;  // none for a device without the board's firmware
  bool unplugged = false;
  uint32_t listingsUnplugged = 0;  // listings since the handle of an unplugged board was closed
  bool open = false;
  uint32_t generation = 0;
  Link link;

  bool BoardHears() const {
    // The board's firmware listens at the library's link settings only; at
    // any other its bytes are garbled and it hears nothing.
    return link.baud == kBaudRate && link.wordLength == 8 && link.stopBits == 0 && link.parity == 0;
  }
  uint64_t WireUs(uint64_t bytes) const { return (bytes * kBitsPerByte * 1'000'000 + link.baud - 1) / link.baud; }
  uint64_t LatencyUs() const { return uint64_t{link.latencyMs} * 1000; }
};

class Bus {
 public:
  // Builds the bus at the first call, and again when HALVEX_SIM has changed
  // while no handle is open.
  void Refresh() {
    const char *env = std::getenv("HALVEX_SIM");
    const std::string_view text = env != nullptr ? env : "";
    if (built_ && (text == source_ || AnyOpen())) return;
    Build(text);
  }
  void EnsureBuilt() {
    if (!built_) Refresh();
  }
  // Writes what the pins did up to now, when HALVEX_SIM names a vcd file.
  void Record() {
    if (vcd_ != nullptr) vcd_->Sample(nowUs_);
  }
  void MarkTime() {
    if (vcd_ != nullptr) vcd_->Mark(nowUs_);
  }
  // The trace played back instead of the devices, if HALVEX_SIM names one.
  Replay *replay() { return replay_.get(); }

  // A board unplugged with a replug fault comes back, at its power-on state
  // and with its unplug fault spent, at the Nth listing once its handle has
  // been closed.
  void Replug() {
    for (Attached &d : devices_) {
      if (!d.unplugged || d.open || d.entry.faults.replugAt == 0) continue;
      if (++d.listingsUnplugged < d.entry.faults.replugAt) continue;
      d.unplugged = false;
      d.listingsUnplugged = 0;
      d.entry.faults.unplugAt = 0;
      if (d.model != nullptr) d.model->PowerOn();
    }
  }

  uint32_t Count() const {
    uint32_t n = 0;
    for (const Attached &d : devices_) n += d.unplugged ? 0 : 1;
    return n;
  }

  FT_STATUS Open(int index, FT_HANDLE *handle) {
    if (handle == nullptr) return FT_INVALID_PARAMETER;
    Attached *dev = nullptr;
    std::size_t slot = 0;
    for (int seen = -1; slot < devices_.size(); ++slot) {
      if (!devices_[slot].unplugged && ++seen == index) {
        dev = &devices_[slot];
        break;
      }
    }
    if (index < 0 || dev == nullptr) return FT_DEVICE_NOT_FOUND;
    if (dev->open) return FT_DEVICE_NOT_OPENED;
    dev->open = true;
    dev->generation = ++generations_;
    dev->link = Link{};
    // Opening resets the bridge: reply bytes that nobody read are gone.
    if (dev->model != nullptr) {
      uint8_t discard[64];
      while (dev->model->Pending() != 0) dev->model->TakeReply(discard, sizeof discard);
    }
    *handle = reinterpret_cast<FT_HANDLE>(static_cast<uintptr_t>(dev->generation) << 8 | (slot + 1));
    return FT_OK;
  }

  // The device behind an open handle, or none.
  Attached *Find(FT_HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    const std::size_t slot = (value & 0xFF) - 1;
    if ((value & 0xFF) == 0 || slot >= devices_.size()) return nullptr;
    Attached &dev = devices_[slot];
    return dev.open && dev.generation == static_cast<uint32_t>(value >> 8) ? &dev : nullptr;
  }

  // The time the caller spent outside the driver counts when time is real.
  void Sync() {
    if (!timing_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - lastReal_).count();
    lastReal_ = now;
    if (us > 0) AdvanceAll(static_cast<uint64_t>(us));
  }
  // An operation that takes this long on the wire.
  void Spend(uint64_t us) {
    if (us == 0) return;
    if (timing_) {
      SleepUs(us);
      Sync();
    } else {
      AdvanceAll(us);
    }
  }

 private:
  bool AnyOpen() const {
    for (const Attached &d : devices_) {
      if (d.open) return true;
    }
    return false;
  }
  // While the pins are recorded, the boards move on step by step of their
  // pattern generators, each step sampled at its time.
  void AdvanceAll(uint64_t us) {
    while (us > 0) {
      const uint64_t chunk = vcd_ != nullptr ? std::min(us, vcd_->UntilNextStep()) : us;
      for (Attached &d : devices_) {
        if (d.model != nullptr && !d.unplugged) d.model->Advance(chunk);
      }
      us -= chunk;
      nowUs_ += chunk;
      Record();
    }
  }
  void Build(std::string_view text) {
    built_ = true;
    source_ = std::string(text);
    devices_.clear();
    ParseResult parsed = ParseBus(text);
    if (!parsed.ok) {
      std::fprintf(stderr,
                   "halvex simulator: HALVEX_SIM is malformed: %s\n"
                   "  accepted: %s\n"
                   "  nothing is attached to the simulated bus\n",
                   parsed.error.c_str(), kAcceptedForm);
      timing_ = false;
      return;
    }
    timing_ = parsed.bus.timing;
    lastReal_ = std::chrono::steady_clock::now();
    replay_.reset();
    if (!parsed.bus.replay.empty()) {
      // A trace that cannot be read leaves a replay that fails every operation.
      replay_ = std::make_unique<Replay>();
      replay_->Load(parsed.bus.replay, timing_ ? &SleepUs : nullptr);
      return;
    }
    for (DeviceEntry &entry : parsed.bus.devices) {
      Attached dev;
      if (entry.board) {
        dev.model = std::make_unique<BoardModel>(entry.config);
        for (std::size_t i = 0; i < kPortCount; ++i) dev.model->SetInputs(static_cast<Port>(i), entry.inputs[i]);
      }
      dev.entry = std::move(entry);
      devices_.push_back(std::move(dev));
    }
    vcd_.reset();
    nowUs_ = 0;
    if (!parsed.bus.vcd.empty()) {
      auto vcd = std::make_unique<PinRecorder>();
      std::string error;
      if (vcd->Open(parsed.bus.vcd, error)) {
        for (const Attached &d : devices_) {
          if (d.model != nullptr) vcd->AddBoard(d.model.get());
        }
        vcd_ = std::move(vcd);
        Record();
      } else {
        std::fprintf(stderr, "halvex simulator: cannot write the waveform %s: %s; the pins are not recorded\n",
                     parsed.bus.vcd.c_str(), error.c_str());
      }
    }
  }

  std::vector<Attached> devices_;
  std::unique_ptr<Replay> replay_;
  std::unique_ptr<PinRecorder> vcd_;
  uint64_t nowUs_ = 0;  // the bus's time since it was built
  bool built_ = false;
  bool timing_ = false;
  std::string source_;
  std::chrono::steady_clock::time_point lastReal_{};
  uint32_t generations_ = 0;  // across rebuilds, so that an old handle never names a new device
};

Bus *instance = nullptr;

Bus &bus() {
  if (instance == nullptr) instance = new Bus;
  return *instance;
}

// Freed when the library is unloaded, after its own unload handler has
// closed the boards (a destructor with a priority runs after those without).
// A call that still came later would find a new, empty bus.
__attribute__((destructor(101))) void FreeBus() {
  delete instance;
  instance = nullptr;
}

Replay *Replaying() {
  bus().EnsureBuilt();
  return bus().replay();
}

// The device of a handle for an operation on the link: FT_INVALID_HANDLE for a
// handle that is not open, FT_IO_ERROR once the board is unplugged.
FT_STATUS Lookup(FT_HANDLE handle, Attached *&dev) {
  bus().Sync();
  dev = bus().Find(handle);
  if (dev == nullptr) return FT_INVALID_HANDLE;
  return dev->unplugged ? FT_IO_ERROR : FT_OK;
}

void CopyString(char *to, const std::string &from, std::size_t room) {
  const std::size_t n = from.size() < room - 1 ? from.size() : room - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace
}  // namespace halvex::sim

using halvex::sim::Attached;
using halvex::sim::bus;
using halvex::sim::Lookup;
using halvex::sim::Replay;
using halvex::sim::Replaying;

extern "C" {

FT_STATUS FT_CALL FT_ListDevices(void *count, void *unused, uint32_t flags) {
  bus().Refresh();
  if (Replay *r = Replaying()) return r->ListDevices(count, flags);
  (void)unused;
  if (count == nullptr || flags != FT_LIST_NUMBER_ONLY) return FT_INVALID_PARAMETER;
  bus().Sync();
  bus().Replug();
  const uint32_t n = bus().Count();
  std::memcpy(count, &n, sizeof n);
  return FT_OK;
}

FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle) {
  if (Replay *r = Replaying()) return r->Open(deviceIndex, handle);
  bus().EnsureBuilt();
  bus().Sync();
  return bus().Open(deviceIndex, handle);
}

FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
  if (Replay *r = Replaying()) return r->SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  dev->link.readTimeoutMs = readTimeoutMs;
  dev->link.writeTimeoutMs = writeTimeoutMs;
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *deviceType, uint32_t *usbId, char *serial,
                                   char *description, void *unused) {
  if (Replay *r = Replaying()) return r->GetDeviceInfo(handle, deviceType, usbId, serial, description);
  (void)unused;
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if (deviceType != nullptr) *deviceType = halvex::sim::kDeviceType232R;
  if (usbId != nullptr) *usbId = halvex::sim::kUsbId;
  if (serial != nullptr) halvex::sim::CopyString(serial, dev->entry.config.serial, 16);
  if (description != nullptr) halvex::sim::CopyString(description, dev->entry.description, 64);
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latencyMs) {
  if (Replay *r = Replaying()) return r->SetLatencyTimer(handle, latencyMs);
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  dev->link.latencyMs = latencyMs;
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
  if (Replay *r = Replaying()) return r->SetFlowControl(handle, flow, xon, xoff);
  (void)flow;
  (void)xon;
  (void)xoff;
  Attached *dev = nullptr;
  return Lookup(handle, dev);
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
  if (Replay *r = Replaying()) return r->SetBaudRate(handle, baud);
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if (baud < 300 || baud > 3'000'000) return FT_INVALID_BAUD_RATE;
  dev->link.baud = baud;
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  if (Replay *r = Replaying()) return r->SetDataCharacteristics(handle, wordLength, stopBits, parity);
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4) {
    return FT_INVALID_PARAMETER;
  }
  dev->link.wordLength = wordLength;
  dev->link.stopBits = stopBits;
  dev->link.parity = parity;
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) {
  if (Replay *r = Replaying()) return r->SetDtr(handle);
  Attached *dev = nullptr;
  return Lookup(handle, dev);
}

FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  if (Replay *r = Replaying()) return r->Write(handle, buffer, length, written);
  Attached *dev = nullptr;
  FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if (written == nullptr || (buffer == nullptr && length != 0)) return FT_INVALID_PARAMETER;
  *written = 0;
  if (length == 0) return FT_OK;

  const halvex::sim::Faults &faults = dev->entry.faults;
  const uint32_t request = ++dev->link.requests;
  if (faults.unplugAt != 0 && request >= faults.unplugAt) {
    dev->unplugged = true;
    return FT_IO_ERROR;
  }
  const bool partial = halvex::sim::InRange(request, faults.partialFirst, faults.partialLast);
  const uint32_t accepted = partial ? length / 2 : length;
  if (dev->model != nullptr && dev->BoardHears()) {
    if (halvex::sim::InRange(request, faults.dropFirst, faults.dropLast)) dev->model->DropReplies(1);
    dev->model->Receive(static_cast<const uint8_t *>(buffer), accepted);
    bus().Record();
  }
  const uint64_t wire = dev->WireUs(accepted);
  bus().Spend(partial ? wire + uint64_t{dev->link.writeTimeoutMs} * 1000 : wire);
  *written = accepted;
  return FT_OK;
}

FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  if (Replay *r = Replaying()) return r->Read(handle, buffer, length, received);
  Attached *dev = nullptr;
  FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if (received == nullptr || (buffer == nullptr && length != 0)) return FT_INVALID_PARAMETER;
  *received = 0;
  if (length == 0) return FT_OK;

  halvex::sim::BoardModel *model = dev->model.get();
  const uint64_t timeoutUs = uint64_t{dev->link.readTimeoutMs} * 1000;
  const uint64_t replyUs = dev->WireUs(length) + dev->LatencyUs();
  const auto whole = [&] { return model != nullptr && model->Pending() >= length; };
  if (whole()) {
    bus().Spend(replyUs);
  } else {
    // The board may still be waiting for the host to pause (an option
    // request without a fixed length); after that nothing more comes.
    const uint64_t first = timeoutUs < halvex::sim::kRequestGapUs ? timeoutUs : halvex::sim::kRequestGapUs;
    bus().Spend(first);
    if (whole()) {
      bus().Spend(replyUs);
    } else {
      bus().Spend(timeoutUs - first);
    }
  }
  if (model != nullptr) *received = static_cast<uint32_t>(model->TakeReply(static_cast<uint8_t *>(buffer), length));
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus) {
  if (Replay *r = Replaying()) return r->GetModemStatus(handle, modemStatus);
  Attached *dev = nullptr;
  const FT_STATUS status = Lookup(handle, dev);
  if (status != FT_OK) return status;
  if (modemStatus == nullptr) return FT_INVALID_PARAMETER;
  // The lines come with the bridge's next packet, at the latest after the
  // latency timer.
  bus().Spend(dev->LatencyUs());
  *modemStatus = dev->model != nullptr ? dev->model->ModemStatus() : 0;
  return FT_OK;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
  if (Replay *r = Replaying()) return r->Close(handle);
  bus().Sync();
  Attached *dev = bus().Find(handle);
  if (dev == nullptr) return FT_INVALID_HANDLE;
  dev->open = false;
  bus().MarkTime();
  return FT_OK;
}

}  // extern "C"

#include "simulated_ft232r.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ftdi_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kPacketSize = 64;
constexpr uint8_t kLineStatusIdle = 0x60;   // transmitter empty, nothing to report
constexpr uint8_t kModemStatusBase = 0x01;  // the chip sets bit 0 in every status byte

// Vendor requests of the chip.
constexpr uint8_t kReset = 0x00;
constexpr uint8_t kModemCtrl = 0x01;
constexpr uint8_t kSetFlowCtrl = 0x02;
constexpr uint8_t kSetBaudRate = 0x03;
constexpr uint8_t kSetData = 0x04;
constexpr uint8_t kPollModemStatus = 0x05;
constexpr uint8_t kSetLatencyTimer = 0x09;
constexpr uint8_t kGetLatencyTimer = 0x0A;

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kStringDescriptor = 0x03;

// Device descriptor, then configuration, interface and the two bulk endpoints
// (0x81 IN, 0x02 OUT, 64 bytes) of an FT232R, as sysfs holds them.
constexpr const char *kDescriptors =
    "12010002000000400304016000060102"
    "0301"
    "0902200001010080a0"
    "0904000002ffffff02"
    "07058102400000"
    "07050202400000";

// The baud rate that a divisor request sets on the chip's 3 MHz base clock.
unsigned DecodeBaud(uint16_t value, uint16_t index) {
  static constexpr double kFraction[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
  const unsigned divisor = value & 0x3FFFu;
  const unsigned code = ((value >> 14) & 3u) | ((index & 1u) << 2);
  if (divisor == 0 && code == 0) return 3000000;
  if (divisor == 1 && code == 0) return 2000000;
  return static_cast<unsigned>(3000000.0 / (divisor + kFraction[code]) + 0.5);
}

}  // namespace

struct SimulatedFt232r::Urb {
  UMockdevIoctlData *data;            // the client's struct usbdevfs_urb, its buffer resolved
  const UMockdevIoctlClient *client;  // the usbfs file it was submitted on, the only one that reaps it
  Clock::time_point submitted;
  usbdevfs_urb *urb() const { return reinterpret_cast<usbdevfs_urb *>(data->data); }
  uint8_t *buffer() const { return static_cast<uint8_t *>(urb()->buffer); }
};

SimulatedFt232r::SimulatedFt232r(UMockdevTestbed *testbed, Responder &board, int address, std::string description,
                                 std::string serial)
    : testbed_(testbed),
      handler_(umockdev_ioctl_base_new()),
      board_(board),
      description_(std::move(description)),
      serial_(std::move(serial)) {
  char devnode[64];
  std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", address);
  devnode_ = devnode;
  g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
  // The handler is in place before the device appears, so that whoever sees
  // it appear can open it at once.
  GError *error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error)) {
    std::fprintf(stderr, "simulated FT232R: cannot attach to %s: %s\n", devnode_.c_str(),
                 error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }

  char record[1024];
  std::snprintf(record, sizeof record,
                "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                "N: bus/usb/001/%03d\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DRIVER=usb\n"
                "E: BUSNUM=001\n"
                "E: DEVNUM=%03d\n"
                "E: DEVNAME=/dev/bus/usb/001/%03d\n"
                "E: PRODUCT=403/6001/600\n"
                "A: busnum=1\\n\n"
                "A: devnum=%d\\n\n"
                "A: bConfigurationValue=1\\n\n"
                "A: bNumConfigurations=1\\n\n"
                "A: idVendor=0403\\n\n"
                "A: idProduct=6001\\n\n"
                "A: speed=12\\n\n"
                "H: descriptors=%s\n",
                address, address, address, address, address, kDescriptors);
  if (!umockdev_testbed_add_from_string(testbed_, record, &error)) {
    std::fprintf(stderr, "simulated FT232R: cannot add the device: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }
  char syspath[128];
  std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", address);
  syspath_ = syspath;
}

SimulatedFt232r::~SimulatedFt232r() {
  g_signal_handlers_disconnect_by_data(handler_, this);
  SetClaimant(nullptr);
  umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
  g_object_unref(handler_);
  std::lock_guard lock(mutex_);
  for (auto *queue : {&inFlight_, &done_}) {
    for (Urb *urb : *queue) {
      g_object_unref(urb->data);
      delete urb;
    }
    queue->clear();
  }
}

LinkSettings SimulatedFt232r::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool SimulatedFt232r::SerialDriverBound() const {
  std::lock_guard lock(mutex_);
  return serialDriverBound_;
}

unsigned SimulatedFt232r::SerialDriverDetaches() const {
  std::lock_guard lock(mutex_);
  return detaches_;
}

bool SimulatedFt232r::Claimed() const {
  std::lock_guard lock(mutex_);
  return claimant_ != nullptr;
}

void SimulatedFt232r::AcceptOnly(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  acceptOnly_ = bytes;
}

std::size_t SimulatedFt232r::BytesFromHost() const {
  std::lock_guard lock(mutex_);
  return bytesFromHost_;
}

std::size_t SimulatedFt232r::ReadsSubmitted() const {
  std::lock_guard lock(mutex_);
  return readsSubmitted_;
}

void SimulatedFt232r::Unplug() {
  {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    SetClaimant(nullptr);
    serialDriverBound_ = false;
    // What was in flight ends as the kernel ends it when the device goes.
    for (Urb *urb : inFlight_) {
      urb->urb()->status = -ESHUTDOWN;
      done_.push_back(urb);
    }
    inFlight_.clear();
  }
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
}

void SimulatedFt232r::StallReset(bool stall) {
  std::lock_guard lock(mutex_);
  stallReset_ = stall;
}

void SimulatedFt232r::FailNextRead() {
  std::lock_guard lock(mutex_);
  failNextRead_ = true;
}

gboolean SimulatedFt232r::OnIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
  return static_cast<SimulatedFt232r *>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

// A usbfs user that closes its file gives up the interface it held and the
// transfers it left behind.
void SimulatedFt232r::OnVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
  auto *chip = static_cast<SimulatedFt232r *>(self);
  std::lock_guard lock(chip->mutex_);
  if (chip->claimant_ == client) chip->SetClaimant(nullptr);
  for (auto *queue : {&chip->inFlight_, &chip->done_}) {
    std::erase_if(*queue, [&](Urb *urb) {
      if (urb->client != client) return false;
      g_object_unref(urb->data);
      delete urb;
      return true;
    });
  }
}

void SimulatedFt232r::SetClaimant(UMockdevIoctlClient *client) {
  if (claimant_ != nullptr) g_object_unref(claimant_);
  claimant_ = client != nullptr ? static_cast<UMockdevIoctlClient *>(g_object_ref(client)) : nullptr;
}

bool SimulatedFt232r::HandleIoctl(UMockdevIoctlClient *client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  std::unique_lock lock(mutex_);
  // The kernel releases the interface of a usbfs file that was closed.
  if (claimant_ != nullptr && !umockdev_ioctl_client_get_connected(claimant_)) SetClaimant(nullptr);
  if (request == USBDEVFS_SUBMITURB) {
    Submit(client);
    return true;
  }
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
    Reap(client);
    return true;
  }
  if (request == USBDEVFS_DISCARDURB) {
    Discard(client);
    return true;
  }
  if (unplugged_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }

  if (request == USBDEVFS_GET_CAPABILITIES) {
    UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
    *reinterpret_cast<uint32_t *>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
    g_object_unref(caps);
    umockdev_ioctl_client_complete(client, 0, 0);
  } else if (request == USBDEVFS_GETDRIVER) {
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
    auto *driver = reinterpret_cast<usbdevfs_getdriver *>(data->data);
    if (serialDriverBound_) {
      std::snprintf(driver->driver, sizeof driver->driver, "ftdi_sio");
    } else if (claimant_ != nullptr) {
      std::snprintf(driver->driver, sizeof driver->driver, "usbfs");
    }
    const bool any = serialDriverBound_ || claimant_ != nullptr;
    g_object_unref(data);
    umockdev_ioctl_client_complete(client, any ? 0 : -1, any ? 0 : ENODATA);
  } else if (request == USBDEVFS_DISCONNECT_CLAIM || request == USBDEVFS_CLAIMINTERFACE) {
    // The serial driver lets go of the interface (when asked to) and this
    // usbfs user takes it, unless another one holds it already.
    const bool busy =
        (claimant_ != nullptr && claimant_ != client) || (request == USBDEVFS_CLAIMINTERFACE && serialDriverBound_);
    if (!busy) {
      if (serialDriverBound_) ++detaches_;
      serialDriverBound_ = false;
      SetClaimant(client);
    }
    umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
  } else if (request == USBDEVFS_RELEASEINTERFACE) {
    const bool holder = claimant_ == client;
    if (holder) SetClaimant(nullptr);
    umockdev_ioctl_client_complete(client, holder ? 0 : -1, holder ? 0 : EINVAL);
  } else if (request == USBDEVFS_IOCTL) {
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
    const int code = reinterpret_cast<usbdevfs_ioctl *>(data->data)->ioctl_code;
    g_object_unref(data);
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      const bool bound = serialDriverBound_;
      if (bound) ++detaches_;
      serialDriverBound_ = false;
      umockdev_ioctl_client_complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
    } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
      // The kernel binds its serial driver again once nobody holds the interface.
      if (claimant_ == nullptr) serialDriverBound_ = true;
      umockdev_ioctl_client_complete(client, 0, 0);
    } else {
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
    }
  } else if (request == USBDEVFS_CLEAR_HALT || request == USBDEVFS_RESETEP || request == USBDEVFS_RESET) {
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    std::fprintf(stderr, "simulated FT232R: ioctl 0x%lx not emulated\n", request);
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  return true;
}

void SimulatedFt232r::Submit(UMockdevIoctlClient *client) {
  if (unplugged_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  auto *urb = new Urb{umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr), client, Clock::now()};
  usbdevfs_urb *u = urb->urb();
  if (u->buffer_length > 0) {
    g_object_unref(umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(u->buffer_length), nullptr));
  }
  u->status = 0;
  u->actual_length = 0;
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    Control(*urb);
    done_.push_back(urb);
  } else if (u->type == USBDEVFS_URB_TYPE_BULK && (u->endpoint & 0x80) != 0) {
    ++readsSubmitted_;
    inFlight_.push_back(urb);
  } else if (u->type == USBDEVFS_URB_TYPE_BULK) {
    const std::size_t length = static_cast<std::size_t>(u->buffer_length);
    const std::size_t accepted = std::min(length, acceptOnly_);
    acceptOnly_ = SIZE_MAX;
    board_.Receive(urb->buffer(), accepted);
    bytesFromHost_ += accepted;
    u->actual_length = static_cast<int>(accepted);
    // A transfer the chip did not take in full waits until the host discards it.
    (accepted == length ? done_ : inFlight_).push_back(urb);
  } else {
    g_object_unref(urb->data);
    delete urb;
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Answers a control transfer at once: the chip's vendor requests and the
// string descriptors, everything else stalls.
void SimulatedFt232r::Control(Urb &urb) {
  usbdevfs_urb *u = urb.urb();
  uint8_t *setup = urb.buffer();
  if (u->buffer_length < 8) {
    u->status = -EPIPE;
    return;
  }
  const uint8_t requestType = setup[0];
  const uint8_t request = setup[1];
  const auto value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
  const auto index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
  const auto length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
  uint8_t *data = setup + 8;
  std::vector<uint8_t> reply;
  bool stall = false;

  if (requestType == 0x40) {  // vendor request, host to chip
    switch (request) {
      case kReset:
        if (stallReset_) {
          stall = true;
          break;
        }
        if (value == 0) {  // the chip's reset empties its receive buffer
          uint8_t drop[64];
          while (board_.TakeReply(drop, sizeof drop) > 0) {
          }
        }
        ++settings_.resets;
        break;
      case kModemCtrl:
        if (value & 0x0100) settings_.dtr = (value & 0x01) != 0;
        if (value & 0x0200) settings_.rts = (value & 0x02) != 0;
        break;
      case kSetFlowCtrl: settings_.flowIndex = index; break;
      case kSetBaudRate: settings_.baud = DecodeBaud(value, index); break;
      case kSetData: settings_.dataValue = value; break;
      case kSetLatencyTimer: settings_.latencyMs = value & 0xFFu; break;
      default: stall = true;
    }
  } else if (requestType == 0xC0) {  // vendor request, chip to host
    if (request == kPollModemStatus) {
      reply = {static_cast<uint8_t>(kModemStatusBase | (board_.ModemStatus() & 0xF0u)), kLineStatusIdle};
    } else if (request == kGetLatencyTimer) {
      reply = {static_cast<uint8_t>(settings_.latencyMs.value_or(16))};
    } else {
      stall = true;
    }
  } else if (requestType == 0x80 && request == kGetDescriptor && (value >> 8) == kStringDescriptor) {
    const unsigned which = value & 0xFFu;
    if (which == 0) {
      reply = {4, kStringDescriptor, 0x09, 0x04};  // US English only
    } else {
      const std::string text = which == 1 ? "HALVEX-TEST" : which == 2 ? description_ : which == 3 ? serial_ : "";
      if (which > 3) {
        stall = true;
      } else {
        reply = {static_cast<uint8_t>(2 + 2 * text.size()), kStringDescriptor};
        for (char c : text) reply.insert(reply.end(), {static_cast<uint8_t>(c), 0});
      }
    }
  } else {
    stall = true;
  }

  if (stall) {
    u->status = -EPIPE;
    return;
  }
  const std::size_t n = std::min<std::size_t>({reply.size(), length, static_cast<std::size_t>(u->buffer_length - 8)});
  if (n > 0) std::memcpy(data, reply.data(), n);
  u->actual_length = static_cast<int>(n);
}

// A bulk IN transfer ends with one packet, the two status bytes and what the
// board has to send, as soon as the board has something or the latency timer
// runs out.
bool SimulatedFt232r::FillIn(Urb &urb, Clock::time_point now) {
  const auto latency = std::chrono::milliseconds(settings_.latencyMs.value_or(16));
  const bool waiting = board_.Pending() > 0;
  if (!waiting && now - urb.submitted < latency) return false;
  usbdevfs_urb *u = urb.urb();
  if (u->buffer_length < 2) {
    u->status = -EOVERFLOW;
    return true;
  }
  uint8_t *out = urb.buffer();
  out[0] = static_cast<uint8_t>(kModemStatusBase | (board_.ModemStatus() & 0xF0u));
  out[1] = kLineStatusIdle;
  const std::size_t room = std::min<std::size_t>(kPacketSize, static_cast<std::size_t>(u->buffer_length)) - 2;
  u->actual_length = static_cast<int>(2 + board_.TakeReply(out + 2, room));
  u->status = failNextRead_ ? -EPROTO : 0;
  failNextRead_ = false;
  return true;
}

void SimulatedFt232r::Reap(UMockdevIoctlClient *client) {
  const Clock::time_point now = Clock::now();
  for (auto it = inFlight_.begin(); it != inFlight_.end();) {
    Urb *urb = *it;
    const bool in = (urb->urb()->endpoint & 0x80) != 0;
    if (urb->client == client && in && FillIn(*urb, now)) {
      done_.push_back(urb);
      it = inFlight_.erase(it);
    } else {
      ++it;
    }
  }
  const auto mine = std::find_if(done_.begin(), done_.end(), [&](const Urb *urb) { return urb->client == client; });
  if (mine == done_.end()) {
    umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
    return;
  }
  Urb *urb = *mine;
  done_.erase(mine);
  UMockdevIoctlData *pointer =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), nullptr);
  umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
  g_object_unref(pointer);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(urb->data);
  delete urb;
}

void SimulatedFt232r::Discard(UMockdevIoctlClient *client) {
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void **>(arg->data));
  const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Urb *urb) {
    return urb->client == client && urb->data->client_addr == address;
  });
  if (it == inFlight_.end()) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  (*it)->urb()->status = -ENOENT;  // ended by the host; actual_length says what went through
  done_.push_back(*it);
  inFlight_.erase(it);
  umockdev_ioctl_client_complete(client, 0, 0);
}

}  // namespace ftdi_test

/*
 * Answers usbfs ioctls out of a chip model, so that a USB client can run against a device that is
 * not there. Submitting a transfer puts it in one of two queues: inFlight_ while it waits, done_
 * once it has a status. Bulk IN data moves only when a client reaps, because that is when the chip
 * is asked to fill waiting transfers. Finished transfers are then handed back one per call. The
 * queues, the claim on the interface and the test switches share one mutex, as test calls and
 * ioctls both change them.
 */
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

using halvex::vboard::Clock;

// Two lowercase digits per byte with no separator, so {0x12, 0x01} becomes "1201". The third char
// of the buffer is for the terminator.
std::string Hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  char two[3];
  for (const uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

halvex::vboard::ChipIdentity Identity(std::string description, std::string serial, ChipType type) {
  halvex::vboard::ChipIdentity identity;
  identity.type = type;
  identity.manufacturer = "HALVEX-TEST";
  identity.description = std::move(description);
  identity.serial = std::move(serial);
  return identity;
}

}  // namespace

// A transfer from submission until it is reaped. It sits in exactly one of inFlight_ and done_,
// and whoever takes it out for good must both unref `data` and delete it. `client` carries no
// reference and serves only for comparing identities.
struct SimulatedFt232r::Urb {
  UMockdevIoctlData *data;            // the client's struct usbdevfs_urb, its buffer resolved
  const UMockdevIoctlClient *client;  // the usbfs file it was submitted on, the only one that reaps it
  halvex::vboard::InTransfer in;      // a bulk IN transfer as the chip fills it
  usbdevfs_urb *urb() const { return reinterpret_cast<usbdevfs_urb *>(data->data); }
  uint8_t *buffer() const { return static_cast<uint8_t *>(urb()->buffer); }
};

SimulatedFt232r::SimulatedFt232r(UMockdevTestbed *testbed, Responder &board, int address, std::string description,
                                 std::string serial, ChipType type)
    : testbed_(testbed),
      handler_(umockdev_ioctl_base_new()),
      chip_(board, Identity(std::move(description), std::move(serial), type)) {
  // The node name pads the address to three digits while the sysfs name does not: address 5 gives
  // /dev/bus/usb/001/005 and 1-5.
  char devnode[64];
  std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", address);
  devnode_ = devnode;
  g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(OnVanished), this);
  // The handler is in place before the device appears, so that whoever sees
  // it appear can open it at once.
  GError *error = nullptr;
  // A failure here or below is only printed; construction carries on, and the test then fails to
  // find or open the device.
  if (!umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error)) {
    std::fprintf(stderr, "simulated FT232R: cannot attach to %s: %s\n", devnode_.c_str(),
                 error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }

  // The record has to fit in 2048 bytes, terminator included, or snprintf cuts it off; the
  // descriptors take two characters per byte and come last. In the "A:" lines the escaped \n
  // belongs to the attribute's value, as sysfs values end in a newline, and the real one ends the
  // record's line.
  char record[2048];
  std::snprintf(record, sizeof record,
                "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                "N: bus/usb/001/%03d\n"
                "E: SUBSYSTEM=usb\n"
                "E: DEVTYPE=usb_device\n"
                "E: DRIVER=usb\n"
                "E: BUSNUM=001\n"
                "E: DEVNUM=%03d\n"
                "E: DEVNAME=/dev/bus/usb/001/%03d\n"
                "E: PRODUCT=403/%x/%x\n"
                "A: busnum=1\\n\n"
                "A: devnum=%d\\n\n"
                "A: bConfigurationValue=1\\n\n"
                "A: bNumConfigurations=1\\n\n"
                "A: idVendor=0403\\n\n"
                "A: idProduct=%04x\\n\n"
                "A: speed=%d\\n\n"
                "H: descriptors=%s\n",
                address, address, address, address, chip_.ProductId(), chip_.ReleaseNumber(), address,
                chip_.ProductId(), chip_.HighSpeed() ? 480 : 12, Hex(chip_.Descriptors()).c_str());
  if (!umockdev_testbed_add_from_string(testbed_, record, &error)) {
    std::fprintf(stderr, "simulated FT232R: cannot add the device: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
  }
  char syspath[128];
  std::snprintf(syspath, sizeof syspath, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", address);
  syspath_ = syspath;
}

SimulatedFt232r::~SimulatedFt232r() {
  // Disconnecting comes first, so that ioctls arriving from here on no longer call into an object
  // that is being torn down.
  g_signal_handlers_disconnect_by_data(handler_, this);
  SetClaimant(nullptr);
  umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
  g_object_unref(handler_);
  std::lock_guard lock(mutex_);
  // Transfers nobody reaped are still owned by the queues, so they are released here.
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
  return chip_.Settings();
}

halvex::vboard::PacketCounts SimulatedFt232r::Counts() const {
  std::lock_guard lock(mutex_);
  return chip_.Counts();
}

// Also false after Unplug, when neither the driver nor a client holds the interface.
bool SimulatedFt232r::SerialDriverBound() const {
  std::lock_guard lock(mutex_);
  return serialDriverBound_;
}

// Counts only requests that found the driver bound. Unplug unbinds it without counting.
unsigned SimulatedFt232r::SerialDriverDetaches() const {
  std::lock_guard lock(mutex_);
  return detaches_;
}

bool SimulatedFt232r::Claimed() const {
  std::lock_guard lock(mutex_);
  return claimant_ != nullptr;
}

// Good for one transfer: Submit lifts the limit after the next bulk OUT, even one too short to
// reach it. After AcceptOnly(10), a 64-byte write hands over 10 bytes and stays in flight with
// actual_length 10, while a 5-byte write completes and uses the limit up.
void SimulatedFt232r::AcceptOnly(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  acceptOnly_ = bytes;
}

// Bulk OUT data only; control transfers are not counted.
std::size_t SimulatedFt232r::BytesFromHost() const {
  std::lock_guard lock(mutex_);
  return bytesFromHost_;
}

// Counted on submission, so reads later discarded or cut off by Unplug are included.
std::size_t SimulatedFt232r::ReadsSubmitted() const {
  std::lock_guard lock(mutex_);
  return readsSubmitted_;
}

// The state changes before the removal is announced, so that a client reacting to the event
// already gets ENODEV for new transfers. The lock ends before the testbed calls, so ioctls made in
// response need not wait for them. Transfers moved to done_ can still be reaped.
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

// The flag is used up by the next IN transfer to complete in Reap, which may be one submitted
// before this call.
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
    // The predicate frees what it matches, because erasing a raw pointer from the queue would not.
    // Other clients' transfers stay in their order.
    std::erase_if(*queue, [&](Urb *urb) {
      if (urb->client != client) return false;
      g_object_unref(urb->data);
      delete urb;
      return true;
    });
  }
}

// Does not lock, since callers already hold mutex_ and it is not recursive. The reference keeps
// the claimant valid after its file is closed, which HandleIoctl relies on when it asks whether it
// is still connected.
void SimulatedFt232r::SetClaimant(UMockdevIoctlClient *client) {
  if (claimant_ != nullptr) g_object_unref(claimant_);
  claimant_ = client != nullptr ? static_cast<UMockdevIoctlClient *>(g_object_ref(client)) : nullptr;
}

// Completes each request once, in the branch that handles it, and returns true to tell umockdev
// that no other handler is needed.
bool SimulatedFt232r::HandleIoctl(UMockdevIoctlClient *client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  std::unique_lock lock(mutex_);
  // The kernel releases the interface of a usbfs file that was closed.
  if (claimant_ != nullptr && !umockdev_ioctl_client_get_connected(claimant_)) SetClaimant(nullptr);
  // The transfer requests come before the unplugged check because finished transfers must stay
  // reapable on a vanished device. Submit refuses with ENODEV by itself, and Discard finds nothing
  // in flight then.
  if (request == USBDEVFS_SUBMITURB) {
    Submit(client);
    return true;
  }
  // Neither form waits: with nothing finished, both get EAGAIN and the client has to ask again.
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
    // The argument keeps the resolved block too, so dropping this reference before completing does
    // not stop the value from being copied back to the client.
    UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
    *reinterpret_cast<uint32_t *>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
    g_object_unref(caps);
    umockdev_ioctl_client_complete(client, 0, 0);
  } else if (request == USBDEVFS_GETDRIVER) {
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
    auto *driver = reinterpret_cast<usbdevfs_getdriver *>(data->data);
    // At most one of the two is set: a successful claim unbinds the driver, and the driver binds
    // again only while there is no claimant.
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
    // With the serial driver bound, a plain claim gets EBUSY, while disconnect-and-claim takes
    // over and adds one detach. A client that already holds the interface may claim it again.
    if (!busy) {
      if (serialDriverBound_) ++detaches_;
      serialDriverBound_ = false;
      SetClaimant(client);
    }
    umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
  } else if (request == USBDEVFS_RELEASEINTERFACE) {
    // Releasing does not bring the serial driver back; that takes a separate USBDEVFS_CONNECT.
    const bool holder = claimant_ == client;
    if (holder) SetClaimant(nullptr);
    umockdev_ioctl_client_complete(client, holder ? 0 : -1, holder ? 0 : EINVAL);
  } else if (request == USBDEVFS_IOCTL) {
    UMockdevIoctlData *data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
    const int code = reinterpret_cast<usbdevfs_ioctl *>(data->data)->ioctl_code;
    g_object_unref(data);
    if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
      // A second disconnect in a row finds nothing bound, so it gets ENODATA and is not counted.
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
    // Accepted without effect: queued transfers, the claim and the chip's settings stay as they
    // are.
    umockdev_ioctl_client_complete(client, 0, 0);
  } else {
    std::fprintf(stderr, "simulated FT232R: ioctl 0x%lx not emulated\n", request);
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
  }
  return true;
}

// The ioctl's result says only whether the transfer was accepted. How the transfer itself went, a
// stall included, is in the URB's status, which the client sees when it reaps.
void SimulatedFt232r::Submit(UMockdevIoctlClient *client) {
  if (unplugged_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return;
  }
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  auto *urb = new Urb{umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr), client, {}};
  usbdevfs_urb *u = urb->urb();
  // Resolving replaces the pointer inside the URB with a local copy of the client's buffer, which
  // is what buffer() returns from then on. The URB's data keeps that copy alive, hence the
  // immediate unref.
  if (u->buffer_length > 0) {
    g_object_unref(umockdev_ioctl_data_resolve(urb->data, offsetof(usbdevfs_urb, buffer),
                                               static_cast<gsize>(u->buffer_length), nullptr));
  }
  u->status = 0;
  u->actual_length = 0;
  if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
    Control(*urb);
    done_.push_back(urb);
  } else if (u->type == USBDEVFS_URB_TYPE_BULK && chip_.IsBulkIn(u->endpoint)) {
    ++readsSubmitted_;
    // The chip writes straight into the local copy; `in` remembers how far it got from one Reap to
    // the next.
    urb->in = {urb->buffer(), static_cast<std::size_t>(std::max(u->buffer_length, 0))};
    inFlight_.push_back(urb);
  } else if (u->type == USBDEVFS_URB_TYPE_BULK && chip_.IsBulkOut(u->endpoint)) {
    const std::size_t length = static_cast<std::size_t>(u->buffer_length);
    const std::size_t accepted = std::min(length, acceptOnly_);
    acceptOnly_ = SIZE_MAX;
    chip_.BulkOut(u->endpoint, urb->buffer(), accepted);
    bytesFromHost_ += accepted;
    u->actual_length = static_cast<int>(accepted);
    // A transfer the chip did not take in full waits until the host discards it.
    (accepted == length ? done_ : inFlight_).push_back(urb);
  } else {
    // No queue has taken this transfer, so it is freed here.
    g_object_unref(urb->data);
    delete urb;
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Answers a control transfer at once, as the chip does; a request it does
// not know stalls.
void SimulatedFt232r::Control(Urb &urb) {
  usbdevfs_urb *u = urb.urb();
  uint8_t *setup = urb.buffer();
  // The buffer starts with the eight-byte setup packet, and the data follows it.
  if (u->buffer_length < 8) {
    u->status = -EPIPE;
    return;
  }
  halvex::vboard::Setup request = halvex::vboard::Setup::FromBytes(setup);
  // The length the host asks for is cut to the room behind the setup packet: a request for 255
  // bytes in a 72-byte buffer becomes 64.
  request.length = static_cast<uint16_t>(std::min<int>(request.length, u->buffer_length - 8));
  // A stalled reset never reaches the chip model, so its settings stay as they were.
  const bool stalled = stallReset_ && request.requestType == 0x40 && request.request == 0x00;
  const std::optional<std::size_t> n = stalled ? std::nullopt : chip_.Control(request, setup + 8, Clock::now());
  if (!n) {
    u->status = -EPIPE;
    return;
  }
  u->actual_length = static_cast<int>(*n);
}

// Works in two passes: first every IN transfer of this client that can complete moves to done_,
// then the client's oldest finished transfer is handed over.
void SimulatedFt232r::Reap(UMockdevIoctlClient *client) {
  const Clock::time_point now = Clock::now();
  for (auto it = inFlight_.begin(); it != inFlight_.end();) {
    Urb *urb = *it;
    // The top bit of the endpoint address marks the IN direction. Partly accepted OUT transfers
    // wait in the same queue and are passed over.
    const bool in = (urb->urb()->endpoint & 0x80) != 0;
    // The chip fills the oldest IN transfer first; what it sent so far is
    // the transfer's length even if the host gives up on it.
    const bool oldest = std::none_of(inFlight_.begin(), it, [&](const Urb *before) {
      return before->client == client && before->urb()->endpoint == urb->urb()->endpoint;
    });
    // BulkIn comes last because it changes the transfer, so it must run only for one whose turn it
    // is. With A and B queued on one endpoint, B is skipped while A is unfinished; once A
    // completes and is erased, B counts as oldest in the same pass.
    if (urb->client == client && in && oldest && chip_.BulkIn(urb->urb()->endpoint, urb->in, now)) {
      urb->urb()->actual_length = static_cast<int>(urb->in.filled);
      urb->urb()->status = failNextRead_ ? -EPROTO : 0;  // its packets arrived, spoiled
      failNextRead_ = false;
      done_.push_back(urb);
      it = inFlight_.erase(it);
    } else {
      ++it;
    }
  }
  const auto mine = std::find_if(done_.begin(), done_.end(), [&](const Urb *urb) { return urb->client == client; });
  if (mine == done_.end()) {
    // ENODEV appears only after the client has reaped everything that ended.
    umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
    return;
  }
  Urb *urb = *mine;
  done_.erase(mine);
  UMockdevIoctlData *pointer =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), nullptr);
  // Makes the client's pointer refer to the URB it submitted. Completing the ioctl copies status,
  // length and buffer back, so the transfer is released only afterwards.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb->data);
  g_object_unref(pointer);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(urb->data);
  delete urb;
}

void SimulatedFt232r::Discard(UMockdevIoctlClient *client) {
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  // The argument is the URB's address in the client's memory. It is compared with the address each
  // transfer was resolved from and never dereferenced here.
  const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void **>(arg->data));
  const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Urb *urb) {
    return urb->client == client && urb->data->client_addr == address;
  });
  // A transfer that already finished is in done_, so discarding it gets EINVAL and its result can
  // still be reaped.
  if (it == inFlight_.end()) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  (*it)->urb()->status = -ENOENT;  // ended by the host; actual_length says what went through
  // An OUT transfer had its actual_length set by Submit, but an IN transfer's partial count exists
  // only in `in` until now.
  if (((*it)->urb()->endpoint & 0x80) != 0) (*it)->urb()->actual_length = static_cast<int>((*it)->in.filled);
  // Discarding does not free the transfer; the client still has to reap it.
  done_.push_back(*it);
  inFlight_.erase(it);
  umockdev_ioctl_client_complete(client, 0, 0);
}

}  // namespace ftdi_test

/*
 * Turns the bytes of a USB/IP peer into calls on a device, and the results into reply bytes.
 * Receive() collects input and hands whole messages to Operation() until an import succeeds, then
 * to UrbMessage(). Control requests and fully accepted OUT transfers are answered at once; IN
 * transfers wait in inFlight_ until Poll() finds that the chip has completed them. A parser that
 * lacks bytes returns true without moving consumed_, and the message is parsed again when more
 * arrives. The caller must therefore keep calling Poll(), with NextDue() as its timer, and empty
 * Output().
 */
#include "usbip.h"

#include <algorithm>
#include <cstring>

namespace halvex::vboard::usbip {

void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift & 0xFF));
}

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t *p) {
  // Each of the upper bytes is widened before the shift: as an int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

namespace {

// field must be at least 1, since field - 1 would wrap at 0. Longer text is cut: in a field of 32,
// at most 31 characters are kept.
void PutText(std::vector<uint8_t> &out, const std::string &text, std::size_t field) {
  const std::size_t n = std::min(text.size(), field - 1);  // always NUL-terminated
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), field - n, 0);
}

// The exported device as both replies describe it, 312 bytes.
void PutDevice(std::vector<uint8_t> &out, const DeviceInfo &d) {
  PutText(out, d.path, kPathBytes);
  PutText(out, d.busId, kBusIdBytes);
  Put32(out, d.busNumber);
  Put32(out, d.deviceNumber);
  Put32(out, d.speed);
  Put16(out, d.vendor);
  Put16(out, d.product);
  Put16(out, d.release);
  // Class, subclass and protocol are the interfaces'; one configuration.
  out.insert(out.end(), {0, 0, 0, d.configuration, 1, d.interfaces});
}

std::string Hex(uint32_t v) {
  // The longest result, "0xFFFFFFFF", needs 11 bytes with its NUL.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace

Session::Session(Exporter &exporter) : exporter_(&exporter) {}

// urbs_ starts true, so Operation(), which needs an exporter, is never reached. With ownDevice_
// false, the destructor leaves the device to its owner.
Session::Session(Device &device) : device_(&device), urbs_(true) {}

Session::~Session() {
  if (ownDevice_ && exporter_ != nullptr) exporter_->Release(device_);
}

// Keeps the first reason if called again. It returns false so that a parser can end with "return
// Fail(...)".
bool Session::Fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  done_ = true;
  return false;
}

bool Session::Receive(const uint8_t *bytes, std::size_t n, Clock::time_point now) {
  if (!error_.empty()) return false;
  if (done_) return true;  // said all it had to say; what follows is not read
  in_.insert(in_.end(), bytes, bytes + n);
  bool progress = true;
  while (progress && error_.empty() && !done_) {
    // True from a parser means either "handled" or "needs more bytes". Only a change in consumed_
    // tells them apart, and without this test an incomplete message would loop forever.
    const std::size_t before = consumed_;
    // Chosen anew for each message, so URBs that arrive in the same buffer as the import are read
    // as URBs.
    const bool ok = urbs_ ? UrbMessage(now) : Operation();
    if (!ok) break;
    progress = consumed_ != before;
  }
  // Erased once, after the loop: the parsers hold pointers into in_, which must not move while a
  // message is handled.
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(consumed_));
  consumed_ = 0;
  return error_.empty();
}

// OP_REQ_DEVLIST or OP_REQ_IMPORT: the common header, and for an import
// the bus ID, NUL-terminated within its 32 bytes.
bool Session::Operation() {
  if (Available() < kOpHeaderBytes) return true;
  const uint8_t *p = Next();
  const uint16_t version = Get16(p);
  const uint16_t code = Get16(p + 2);
  if (version != kVersion) return Fail("protocol version " + Hex(version) + ", not " + Hex(kVersion));
  if (code == kOpReqDevlist) {
    consumed_ += kOpHeaderBytes;
    const std::vector<DeviceInfo> devices = exporter_->List();
    Put16(out_, kVersion);
    Put16(out_, kOpRepDevlist);
    Put32(out_, kStatusOk);
    Put32(out_, static_cast<uint32_t>(devices.size()));
    for (const DeviceInfo &d : devices) {
      PutDevice(out_, d);
      // Four bytes per interface. Their number must match the count that PutDevice() wrote, or the
      // peer would misread the next device.
      for (unsigned i = 0; i < d.interfaces; ++i) out_.insert(out_.end(), {0xFF, 0xFF, 0xFF, 0});
    }
    done_ = true;
    return true;
  }
  if (code != kOpReqImport) return Fail("unknown operation " + Hex(code));
  // The code is checked first, so an unknown operation fails on its 8 header bytes without waiting
  // for a bus ID.
  if (Available() < kOpHeaderBytes + kBusIdBytes) return true;
  const char *field = reinterpret_cast<const char *>(p + kOpHeaderBytes);
  // The search stops at the end of the field; building the string without a NUL inside it would
  // read past the message.
  const void *nul = std::memchr(field, 0, kBusIdBytes);
  if (nul == nullptr) return Fail("OP_REQ_IMPORT with a bus ID of 32 bytes and no NUL");
  const std::string busId(field, static_cast<const char *>(nul));
  consumed_ += kOpHeaderBytes + kBusIdBytes;
  uint32_t status = kStatusNoDevice;
  Device *device = exporter_->Import(busId, status);
  Put16(out_, kVersion);
  Put16(out_, kOpRepImport);
  // A refusal is just the 8-byte header with its status, with no device record. It ends the
  // session without setting an error.
  if (device == nullptr) {
    Put32(out_, status);
    done_ = true;
    return true;
  }
  Put32(out_, kStatusOk);
  PutDevice(out_, device->Info());
  device_ = device;
  ownDevice_ = true;
  urbs_ = true;
  return true;
}

bool Session::UrbMessage(Clock::time_point now) {
  if (Available() < kUrbHeaderBytes) return true;
  const uint8_t *header = Next();
  const uint32_t command = Get32(header);
  if (command == kCmdSubmit) return Submit(header, now);
  if (command == kCmdUnlink) return Unlink(header);
  return Fail("unknown command " + Hex(command));
}

// All the header checks come before the wait for the payload, so a bad header fails even if its
// data never comes. Nothing is changed until the whole message is there, because the header is
// checked again on each retry.
bool Session::Submit(const uint8_t *h, Clock::time_point now) {
  const uint32_t seqnum = Get32(h + 4);
  const uint32_t devid = Get32(h + 8);
  const uint32_t direction = Get32(h + 12);
  const uint32_t ep = Get32(h + 16);
  const uint32_t length = Get32(h + 24);
  const uint32_t packets = Get32(h + 32);
  const std::string what = "CMD_SUBMIT " + std::to_string(seqnum);
  if (devid != device_->Info().DevId()) return Fail(what + " for device " + Hex(devid) + ", not this one");
  if (direction > 1) return Fail(what + " with direction " + Hex(direction));
  if (ep > 15) return Fail(what + " to endpoint " + Hex(ep));
  const bool in = direction == 1;
  // The USB endpoint address: endpoint 1 with direction IN becomes 0x81.
  const auto endpoint = static_cast<uint8_t>(ep | (in ? 0x80u : 0u));
  FtChip &chip = device_->chip();
  if (ep != 0 && !(in ? chip.IsBulkIn(endpoint) : chip.IsBulkOut(endpoint))) {
    return Fail(what + " to endpoint " + Hex(endpoint) + ", which the device does not have");
  }
  if (packets != 0 && packets != 0xFFFFFFFFu) return Fail(what + " with isochronous packets on a bulk device");
  // This must precede the wait for data, as it bounds how much in_ can collect for one transfer.
  if (length > kMaxTransferBytes) {
    return Fail(what + " of " + std::to_string(length) + " bytes, over the limit of " +
                std::to_string(kMaxTransferBytes));
  }
  if (inFlight_.size() >= kMaxInFlight)
    return Fail(what + ": more than " + std::to_string(kMaxInFlight) + " in flight");
  for (const Urb &urb : inFlight_) {
    if (urb.seqnum == seqnum) return Fail(what + " while one with that number is in flight");
  }
  // For an IN transfer, length is only what the peer wants back; no payload follows the header.
  const std::size_t data = in ? 0 : length;
  if (Available() < kUrbHeaderBytes + data) return true;  // the rest is still on its way
  const uint8_t *payload = h + kUrbHeaderBytes;
  consumed_ += kUrbHeaderBytes + data;
  ++submitted_;
  // Brings the device's serial side up to now before the chip sees the request.
  device_->Tick(now);

  if (ep == 0) {
    Setup setup = Setup::FromBytes(h + 40);
    std::vector<uint8_t> reply;
    std::optional<std::size_t> result;
    if (in) {
      // Nothing the chip answers is longer than its descriptors.
      reply.resize(std::min<std::size_t>({length, setup.length, 4096}));
      // The chip is told the size of the buffer it really has. A URB length of 64 with a setup
      // length of 18 gives 18; the cap of 4096 keeps the value within 16 bits.
      setup.length = static_cast<uint16_t>(reply.size());
      result = chip.Control(setup, reply.data(), now);
    } else {
      if (setup.length != length)
        return Fail(what + ": control data of " + std::to_string(length) + " bytes for a setup packet that says " +
                    std::to_string(setup.length));
      std::vector<uint8_t> copy(payload, payload + length);
      result = chip.Control(setup, copy.data(), now);
    }
    // A refused request is a normal stall reply, and the connection goes on.
    if (!result) {
      RetSubmit(seqnum, kUrbStall, nullptr, 0);
    } else if (in) {
      RetSubmit(seqnum, 0, reply.data(), *result);
    } else {
      // An OUT reply states the count taken but passes no data, so only the header is written.
      RetSubmit(seqnum, 0, nullptr, length);
    }
    Remember(seqnum);
    return true;
  }

  Urb urb;
  urb.seqnum = seqnum;
  urb.endpoint = endpoint;
  urb.length = length;
  if (!in) {
    std::size_t accepted = 0;
    if (!device_->Out(endpoint, payload, length, now, accepted)) return Fail("the board was unplugged");
    if (accepted >= length) {
      RetSubmit(seqnum, 0, nullptr, length);
      Remember(seqnum);
      return true;
    }
    urb.stuck = true;  // the chip holds off the rest until the host gives up
  }
  // Only IN transfers and stuck OUT transfers get here. Adding at the back keeps them in the order
  // of submission, which Poll() relies on.
  inFlight_.push_back(std::move(urb));
  return true;
}

bool Session::Unlink(const uint8_t *h) {
  const uint32_t seqnum = Get32(h + 4);
  const uint32_t devid = Get32(h + 8);
  const uint32_t target = Get32(h + 20);
  const std::string what = "CMD_UNLINK " + std::to_string(seqnum);
  if (devid != device_->Info().DevId()) return Fail(what + " for device " + Hex(devid) + ", not this one");
  consumed_ += kUrbHeaderBytes;
  const auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const Urb &u) { return u.seqnum == target; });
  if (it != inFlight_.end()) {
    inFlight_.erase(it);
    ++unlinked_;
    RetUnlink(seqnum, kUrbUnlinked);
    // The cancelled number counts as done, so a second unlink of it is answered with 0 and does
    // not end the connection.
    Remember(target);
    return true;
  }
  // Completed before the unlink arrived: its RET_SUBMIT is on the way.
  if (std::find(doneSeqnums_.begin(), doneSeqnums_.end(), target) != doneSeqnums_.end()) {
    RetUnlink(seqnum, 0);
    return true;
  }
  return Fail(what + " of request " + std::to_string(target) + ", which was never submitted");
}

void Session::Poll(Clock::time_point now) {
  if (device_ == nullptr || !urbs_ || !error_.empty()) return;
  device_->Tick(now);
  FtChip &chip = device_->chip();
  // Each IN endpoint fills its oldest transfer; one that completes makes way
  // for the next.
  bool progress = true;
  while (progress) {
    progress = false;
    uint32_t served = 0;  // IN endpoints looked at, one bit each
    for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
      if (it->stuck) continue;
      // Only the oldest waiting transfer of an endpoint is offered to the chip in a pass, so a
      // later one cannot overtake it.
      const uint32_t bit = 1u << (it->endpoint & 0x0F);
      if (served & bit) continue;
      served |= bit;
      Urb &urb = *it;
      // The buffer is made when the transfer is first served, not when it is queued, and holds at
      // most kMaxInFill bytes: a 1 MiB request gets 16384. It stays with the URB, so a partial
      // fill survives until the next Poll. A length of 0 still gets one byte.
      if (!urb.buffer) {
        urb.in.capacity = std::min<std::size_t>(urb.length, kMaxInFill);
        urb.buffer.reset(new uint8_t[std::max<std::size_t>(urb.in.capacity, 1)]);
        urb.in.buffer = urb.buffer.get();
      }
      if (!chip.BulkIn(urb.endpoint, urb.in, now)) continue;
      // The reply copies from the URB's buffer, so it has to be written before the erase frees it.
      RetSubmit(urb.seqnum, 0, urb.in.buffer, urb.in.filled);
      Remember(urb.seqnum);
      inFlight_.erase(it);
      progress = true;
      // The erase invalidates the iterator, so the scan starts again from the front.
      break;
    }
  }
}

// The earliest time among the waiting IN transfers. Stuck OUT transfers are skipped because no
// passage of time ends them, only an unlink. Empty means there is nothing to wait for but the
// peer.
std::optional<Clock::time_point> Session::NextDue() const {
  if (device_ == nullptr || !urbs_) return std::nullopt;
  std::optional<Clock::time_point> due;
  for (const Urb &urb : inFlight_) {
    if (urb.stuck) continue;
    const Clock::time_point t = device_->chip().NextPacketDue(urb.endpoint);
    if (!due || t < *due) due = t;
  }
  return due;
}

// Ten words and 8 zero bytes make the 48-byte header. n is written as the actual length even when
// data is null, which is how OUT replies report their count. A negative status goes out in two's
// complement: -32 as 0xFFFFFFE0.
void Session::RetSubmit(uint32_t seqnum, int32_t status, const uint8_t *data, std::size_t n) {
  Put32(out_, kRetSubmit);
  Put32(out_, seqnum);
  Put32(out_, 0);  // devid, direction and endpoint are not repeated
  Put32(out_, 0);
  Put32(out_, 0);
  Put32(out_, static_cast<uint32_t>(status));
  Put32(out_, static_cast<uint32_t>(n));  // actual length
  Put32(out_, 0);                         // start frame
  Put32(out_, 0);                         // isochronous packets
  Put32(out_, 0);                         // error count
  out_.insert(out_.end(), 8, 0);
  if (data != nullptr && n > 0) out_.insert(out_.end(), data, data + n);
}

void Session::RetUnlink(uint32_t seqnum, int32_t status) {
  Put32(out_, kRetUnlink);
  Put32(out_, seqnum);
  // These 12 bytes put the status at offset 20, as in a submit reply; the 24 after it complete the
  // 48.
  out_.insert(out_.end(), 12, 0);
  Put32(out_, static_cast<uint32_t>(status));
  out_.insert(out_.end(), 24, 0);
}

void Session::Remember(uint32_t seqnum) {
  doneSeqnums_.push_back(seqnum);
  // The oldest number is dropped beyond kRememberedDone, so the list stays bounded on a long
  // connection.
  if (doneSeqnums_.size() > kRememberedDone) doneSeqnums_.pop_front();
}

}  // namespace halvex::vboard::usbip

// Link settings and the request/reply exchange.
#include "device/device.h"

namespace halvex {

int32_t ConfigureLink(FT_HANDLE handle) {
  FT_STATUS status = FT_SetLatencyTimer(handle, kLatencyMs);
  if (status == FT_OK) status = FT_SetFlowControl(handle, FT_FLOW_NONE, 0, 0);
  if (status == FT_OK) status = FT_SetBaudRate(handle, kBaudRate);
  if (status == FT_OK) status = FT_SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
  if (status == FT_OK) status = FT_SetDtr(handle);
  return status == FT_OK ? 1 : 0;
}

bool WriteWhole(FT_HANDLE handle, uint8_t *bytes, uint32_t n) {
  uint32_t written = 0;
  const FT_STATUS status = FT_Write(handle, bytes, n, &written);
  return status == FT_OK && written == n;
}

bool SendRequest(const DeviceSlot &slot, uint32_t n) { return WriteWhole(slot.handle, CommandBuffer, n); }

// Each attempt asks for the whole reply again from byte 0: bytes of a short
// attempt do not count. An error status ends the attempts at once. A slot
// freed since the request was written (the board was closed meanwhile) is
// not read. Kept out of line: a request without a reply then saves no more
// registers than it needs.
[[gnu::noinline]] bool ReceiveReplyInto(const DeviceSlot &slot, uint8_t *buffer, uint32_t n) {
  if (slot.id == -1) return false;
  uint32_t received = 0;
  for (int attempt = 0; attempt < kReplyAttempts; ++attempt) {
    if (FT_Read(slot.handle, buffer, n, &received) != FT_OK) return false;
    if (received == n) return true;
  }
  return false;
}

bool ReceiveReply(const DeviceSlot &slot, uint32_t n) { return ReceiveReplyInto(slot, ReplyBuffer, n); }

bool Exchange(int32_t id, uint32_t requestLength, uint32_t replyLength, uint8_t *into) {
  const DeviceSlot *slot = LookupSlot(id);
  if (slot == nullptr || !SendRequest(*slot, requestLength)) return false;
  return replyLength == 0 || ReceiveReplyInto(*slot, into, replyLength);
}

}  // namespace halvex

// Pattern memory upload: chunks of up to 16 bytes, each acknowledged before
// the next is sent.
#include <cstring>

#include "device/device.h"
#include "halvex.h"
#include "trace/trace.h"

using namespace halvex;

namespace {
constexpr uint8_t kUpload = 0x60;
}  // namespace

extern "C" HALVEX_API int32_t HALVEX_CALL DioPGSetData(int32_t id, uint16_t length, const uint8_t *data) {
  HALVEX_TRACE_ENTRY(DioPGSetData, id, length, data);
  if (!IsDeviceId(id)) return 0;
  // Longer than the CommandBuffer: the upload has a buffer of its own.
  uint8_t request[kUploadHeaderBytes + kUploadChunkBytes];
  for (uint32_t offset = 0; offset < length;) {
    const uint32_t n = length - offset < kUploadChunkBytes ? length - offset : kUploadChunkBytes;
    request[0] = kUpload;
    request[1] = 0x00;
    request[2] = 0x00;
    request[3] = static_cast<uint8_t>(offset);  // 24-bit pattern address
    request[4] = static_cast<uint8_t>(offset >> 8);
    request[5] = static_cast<uint8_t>(offset >> 16);
    request[6] = static_cast<uint8_t>(n);
    request[7] = 0x00;
    std::memcpy(request + kUploadHeaderBytes, data + offset, n);
    const DeviceSlot *slot = LookupSlot(id);
    if (slot == nullptr || !WriteWhole(slot->handle, request, kUploadHeaderBytes + n)) return 0;
    if (!ReceiveReply(*slot, 1)) return 0;
    offset += n;
  }
  return 1;
}

// Opening, identifying and closing boards.
#include <cstring>

#include "device/device.h"
#include "halvex.h"
#include "trace/trace.h"

namespace halvex {
namespace {

constexpr uint8_t kIdentity = kIdentityRequest;  // reply: device ID, second identity byte
constexpr uint8_t kVersion = 'A';                // reply: four version bytes, most significant first
constexpr uint8_t kReset = 'B';                  // reply: acknowledgement

// One write and a single read of the two identity bytes; the statuses are
// not examined, only that exactly two bytes came back.
bool QueryIdentity(FT_HANDLE handle) {
  CommandBuffer[0] = kIdentity;
  uint32_t written = 0;
  FT_Write(handle, CommandBuffer, 1, &written);
  uint32_t received = 0;
  FT_Read(handle, ReplyBuffer, kIdentityReplyBytes, &received);
  return received == kIdentityReplyBytes;
}

// A device is a candidate when the first 8 bytes of its description are
// exactly kBoardDescription: "PORTBOX" with more after it is not.
bool IsCandidate(FT_HANDLE handle, char (&serial)[16]) {
  uint32_t deviceType = 0;
  uint32_t usbId = 0;
  char description[64] = {};
  return FT_GetDeviceInfo(handle, &deviceType, &usbId, serial, description, nullptr) == FT_OK &&
         std::memcmp(description, kBoardDescription, sizeof kBoardDescription) == 0;
}

// Opens the device at index and keeps it if it is the board with this ID;
// every handle not kept is closed once before the next index is tried.
bool TryIndex(int32_t id, int index) {
  FT_HANDLE handle = nullptr;
  if (FT_Open(index, &handle) != FT_OK) return false;
  FT_SetTimeouts(handle, kLinkTimeoutMs, kLinkTimeoutMs);
  char serial[16] = {};
  bool keep = IsCandidate(handle, serial);
  if (keep) {
    ConfigureLink(handle);  // a board on which a setting failed may still answer
    keep = QueryIdentity(handle) && ReplyBuffer[0] == id;
  }
  if (!keep) {
    FT_Close(handle);
    return false;
  }
  DeviceSlot &slot = DeviceTable[id];
  slot.id = static_cast<int16_t>(id);
  slot.idByte2 = ReplyBuffer[1];
  slot.ownerPid = CurrentProcessId();
  slot.deviceIndex = index;
  slot.handle = handle;
  std::size_t length = 0;
  while (length < sizeof slot.serial - 1 && serial[length] != '\0') ++length;
  std::memcpy(slot.serial, serial, length);
  slot.serial[length] = '\0';
  return true;
}

int32_t Close(DeviceSlot &slot) {
  const FT_STATUS status = FT_Close(slot.handle);
  ResetSlot(slot);
  return status == FT_OK ? 1 : 0;
}

}  // namespace
}  // namespace halvex

using namespace halvex;

extern "C" {

HALVEX_API int32_t HALVEX_CALL DioOpen(int32_t id) {
  HALVEX_TRACE_ENTRY(DioOpen, id);
  if (!IsDeviceId(id)) return -1;
  if (LookupSlot(id) != nullptr) return -2;
  uint32_t count = 0;
  if (FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return -3;
  for (uint32_t index = 0; index < count; ++index) {
    if (TryIndex(id, static_cast<int>(index))) return id;
  }
  return -3;
}

HALVEX_API int32_t HALVEX_CALL DioClose(int32_t id) {
  HALVEX_TRACE_ENTRY(DioClose, id);
  if (!IsDeviceId(id)) return 0;
  DeviceSlot *slot = LookupSlot(id);
  return slot == nullptr ? 1 : Close(*slot);
}

HALVEX_API int32_t HALVEX_CALL DioCloseAll(void) {
  HALVEX_TRACE_ENTRY(DioCloseAll);
  int32_t result = 1;
  for (DeviceSlot &slot : DeviceTable) {
    if (slot.id != -1) result &= Close(slot);
  }
  return result;
}

HALVEX_API int32_t HALVEX_CALL DioGetID(int32_t id, int32_t *idByte, int32_t *idByte2) {
  HALVEX_TRACE_ENTRY(DioGetID, id, idByte, idByte2);
  CommandBuffer[0] = kIdentity;
  if (!Exchange(id, 1, 2)) {
    *idByte = -1;
    return 0;
  }
  *idByte = ReplyBuffer[0];
  *idByte2 = ReplyBuffer[1];
  return 1;
}

HALVEX_API int32_t HALVEX_CALL DioGetVersion(int32_t id) {
  HALVEX_TRACE_ENTRY(DioGetVersion, id);
  CommandBuffer[0] = kVersion;
  if (!Exchange(id, 1, 4)) return 0;
  const uint32_t version = uint32_t{ReplyBuffer[0]} << 24 | uint32_t{ReplyBuffer[1]} << 16 |
                           uint32_t{ReplyBuffer[2]} << 8 | uint32_t{ReplyBuffer[3]};
  return static_cast<int32_t>(version);
}

HALVEX_API int32_t HALVEX_CALL DioReset(int32_t id) {
  HALVEX_TRACE_ENTRY(DioReset, id);
  CommandBuffer[0] = kReset;
  return Exchange(id, 1, 1) ? 1 : 0;
}

}  // extern "C"

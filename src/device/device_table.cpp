// The device table, the shared buffers and the load and unload handlers.
#include "device/device.h"

namespace halvex {

DeviceSlot DeviceTable[kMaxDeviceId + 1];
uint8_t CommandBuffer[kBufferSize];
uint8_t ReplyBuffer[kBufferSize];
uint32_t tableInitialised = 0;

DeviceSlot *LookupSlot(int32_t id) {
  if (!IsDeviceId(id)) return nullptr;
  DeviceSlot &slot = DeviceTable[id];
  return slot.id == -1 ? nullptr : &slot;
}

void ResetSlot(DeviceSlot &slot) {
  slot.id = -1;
  slot.idByte2 = 0;
  slot.ownerPid = 0;
  slot.deviceIndex = -1;
  slot.handle = reinterpret_cast<FT_HANDLE>(1);  // no handle the driver gives
  slot.serial[0] = '\0';
}

// The table lies in zero-filled storage, where every slot would read as in
// use by device 0: the reset makes them free before any entry point runs.
void OnProcessAttach() {
  if (tableInitialised != 0) return;
  for (DeviceSlot &slot : DeviceTable) ResetSlot(slot);
  tableInitialised = 1;
}

// Closes the boards this process opened, in slot order; slots held for
// another process ID are left alone.
void OnProcessDetach() {
  const uint32_t pid = CurrentProcessId();
  for (DeviceSlot &slot : DeviceTable) {
    if (slot.ownerPid != pid || slot.id == -1) continue;
    FT_Close(slot.handle);
    ResetSlot(slot);
  }
}

}  // namespace halvex

// Device access and transport: the state every entry point shares, and the
// request/reply exchange they are built on. The link's numbers are in
// link.h, the load and unload hooks in loader_posix.cpp and
// loader_windows.cpp.
#ifndef HALVEX_DEVICE_DEVICE_H
#define HALVEX_DEVICE_DEVICE_H

#include <cstddef>
#include <cstdint>

#include "device/link.h"
#include "driver/seam.h"

namespace halvex {

inline constexpr int32_t kMaxDeviceId = 127;
inline constexpr int kReplyAttempts = 3;
inline constexpr std::size_t kBufferSize = 16;

// One open board. A slot is in use exactly when id is not -1.
struct DeviceSlot {
  int16_t id;           // the slot's index while in use, -1 while free
  int16_t idByte2;      // second identity byte given at open
  uint32_t ownerPid;    // process that opened the board
  int32_t deviceIndex;  // driver enumeration index at open
  FT_HANDLE handle;     // all traffic to the board goes through it
  char serial[16];      // serial string reported at open
};

// Slot n holds only the board with device ID n.
extern DeviceSlot DeviceTable[kMaxDeviceId + 1];
// Every request is built here, letter in byte 0; bytes past it are stale.
extern uint8_t CommandBuffer[kBufferSize];
// Every reply read by ReceiveReply lands here from byte 0.
extern uint8_t ReplyBuffer[kBufferSize];
extern uint32_t tableInitialised;

// A device ID the table has a slot for: 0 to 127 (negative IDs are not).
constexpr bool IsDeviceId(int32_t id) { return static_cast<uint32_t>(id) <= static_cast<uint32_t>(kMaxDeviceId); }

// The slot of an open board, or null for an ID outside 0 to 127 or a free
// slot.
DeviceSlot *LookupSlot(int32_t id);
// Back to free; closing the handle is the caller's job.
void ResetSlot(DeviceSlot &slot);

// Latency, flow control, baud rate, character format, DTR, each only after
// the one before succeeded. 1 if all five succeeded.
int32_t ConfigureLink(FT_HANDLE handle);
// Writes the first n bytes of the CommandBuffer; true only if all were taken.
bool SendRequest(const DeviceSlot &slot, uint32_t n);
// Writes n bytes of any buffer under the same rule.
bool WriteWhole(FT_HANDLE handle, uint8_t *bytes, uint32_t n);
// Reads an n-byte reply from the slot's board into the ReplyBuffer, up to
// kReplyAttempts attempts; nothing if the slot was freed since the request.
bool ReceiveReply(const DeviceSlot &slot, uint32_t n);
// The same into the caller's buffer of at least n bytes.
bool ReceiveReplyInto(const DeviceSlot &slot, uint8_t *buffer, uint32_t n);
// LookupSlot, SendRequest of requestLength, then ReceiveReplyInto `into` of
// replyLength (no read when it is 0): the exchange of every ordinary entry
// point.
bool Exchange(int32_t id, uint32_t requestLength, uint32_t replyLength, uint8_t *into = ReplyBuffer);

// Puts the low 16 bits of value at `at`, low byte first.
constexpr void PutLow16(uint8_t *at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Load and unload handlers, run by the platform's loader hooks.
void OnProcessAttach();
void OnProcessDetach();
// The current process ID, from the platform.
uint32_t CurrentProcessId();

}  // namespace halvex

#endif  // HALVEX_DEVICE_DEVICE_H

/*
 * Stands in for the FTDI driver: each FT_ function answers at once from a fixed table of devices,
 * with no hardware and no waiting, and can log itself in a trace. Attach fills the table and must
 * run before devices can be opened; a handle is simply a pointer into that table. A write leaves
 * its first byte in the device, and the next read chooses its reply from it. The table and the
 * trace are plain globals without locking, so calls must not overlap across threads.
 */
#include "noop_driver.h"

#include <cstring>

namespace noop {
namespace {

constexpr int kMaxDevices = 64;

struct Device {
  int16_t index;
  uint8_t id;          // the first byte of its identity reply
  bool board;          // described as a board
  uint8_t lastLetter;  // the first byte of the last write
};

Device devices[kMaxDevices];
int deviceCount = 0;

bool tracing = false;
Call trace[kTraceCapacity];
std::size_t traced = 0;

// Counts past the capacity while storing nothing more, so a total above kTraceCapacity tells the
// reader that the trace was cut short.
inline void Record(Op op, int device, uint32_t length = 0) {
  if (!tracing) return;
  if (traced < kTraceCapacity) trace[traced] = {op, static_cast<int16_t>(device), length};
  ++traced;
}

inline Device *Of(FT_HANDLE handle) { return static_cast<Device *>(handle); }
// A null handle is recorded as device -1, the value FT_ListDevices also uses because it concerns
// no single device.
inline int IndexOf(FT_HANDLE handle) { return handle == nullptr ? -1 : Of(handle)->index; }

}  // namespace

const char *Name(Op op) {
  // Indexed by the numeric value of Op, so the order here must follow the enumerators.
  static const char *const names[] = {"FT_ListDevices",
                                      "FT_Open",
                                      "FT_SetTimeouts",
                                      "FT_GetDeviceInfo",
                                      "FT_SetLatencyTimer",
                                      "FT_SetFlowControl",
                                      "FT_SetBaudRate",
                                      "FT_SetDataCharacteristics",
                                      "FT_SetDtr",
                                      "FT_Write",
                                      "FT_Read",
                                      "FT_GetModemStatus",
                                      "FT_Close"};
  return names[static_cast<int>(op)];
}

void Attach(int count, int boardId, bool othersAreBoards) {
  deviceCount = count < kMaxDevices ? count : kMaxDevices;
  for (int i = 0; i < deviceCount; ++i) {
    const bool last = i == deviceCount - 1;
    // The last device gets boardId and the others count up from boardId + 1, modulo 128: with
    // boardId 3 and 8 devices the IDs are 4 to 10, then 3. With at most 64 devices none of the
    // others can repeat boardId. The final 0 clears the last letter of an earlier setup.
    devices[i] = {static_cast<int16_t>(i), static_cast<uint8_t>(last ? boardId : (boardId + 1 + i) % 128),
                  last || othersAreBoards, 0};
  }
}

int DeviceCount() { return deviceCount; }

void StartTrace() {
  traced = 0;
  tracing = true;
}

// Hands out the static buffer itself, which the next trace overwrites. Only the first
// kTraceCapacity entries exist, even when the returned count is larger.
std::size_t StopTrace(const Call **calls) {
  tracing = false;
  *calls = trace;
  return traced;
}

}  // namespace noop

using noop::Op;

extern "C" {

FT_STATUS FT_CALL FT_ListDevices(void *count, void *, uint32_t) {
  noop::Record(Op::ListDevices, -1);
  *static_cast<uint32_t *>(count) = static_cast<uint32_t>(noop::deviceCount);
  return FT_OK;
}

FT_STATUS FT_CALL FT_Open(int deviceIndex, FT_HANDLE *handle) {
  // Recorded before the range check, so a refused open appears in the trace too, under the index
  // asked for.
  noop::Record(Op::Open, deviceIndex);
  if (deviceIndex < 0 || deviceIndex >= noop::deviceCount) return FT_DEVICE_NOT_FOUND;
  *handle = &noop::devices[deviceIndex];
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE handle, uint32_t, uint32_t) {
  noop::Record(Op::SetTimeouts, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetDeviceInfo(FT_HANDLE handle, uint32_t *, uint32_t *, char *serial, char *description, void *) {
  noop::Record(Op::GetDeviceInfo, noop::IndexOf(handle));
  // The copied lengths include the terminating zero. The type and USB ID outputs are left
  // untouched.
  std::memcpy(serial, "NOOP0001", 9);
  if (noop::Of(handle)->board) {
    std::memcpy(description, "PORTBOX", 8);
  } else {
    std::memcpy(description, "SERIAL", 7);
  }
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetLatencyTimer(FT_HANDLE handle, uint8_t) {
  noop::Record(Op::SetLatencyTimer, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE handle, uint16_t, uint8_t, uint8_t) {
  noop::Record(Op::SetFlowControl, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t) {
  noop::Record(Op::SetBaudRate, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t, uint8_t, uint8_t) {
  noop::Record(Op::SetDataCharacteristics, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_SetDtr(FT_HANDLE handle) {
  noop::Record(Op::SetDtr, noop::IndexOf(handle));
  return FT_OK;
}

FT_STATUS FT_CALL FT_Write(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *written) {
  noop::Record(Op::Write, noop::IndexOf(handle), length);
  // An empty write keeps the previous letter and never reads the buffer.
  if (length > 0) noop::Of(handle)->lastLetter = *static_cast<const uint8_t *>(buffer);
  *written = length;
  return FT_OK;
}

// The identity request is answered with the device's ID; every other reply
// begins with 0x80, which is also what a started pattern run answers.
FT_STATUS FT_CALL FT_Read(FT_HANDLE handle, void *buffer, uint32_t length, uint32_t *received) {
  noop::Record(Op::Read, noop::IndexOf(handle), length);
  uint8_t *bytes = static_cast<uint8_t *>(buffer);
  const noop::Device *device = noop::Of(handle);
  // The letter is not used up, so repeated reads after one write get the same first byte.
  if (length > 0) bytes[0] = device->lastLetter == '@' ? device->id : 0x80;
  // Bytes beyond the second keep what the caller's buffer held, while the full length is reported
  // as received.
  if (length > 1) bytes[1] = 0x5A;
  *received = length;
  return FT_OK;
}

FT_STATUS FT_CALL FT_GetModemStatus(FT_HANDLE handle, uint32_t *modemStatus) {
  noop::Record(Op::GetModemStatus, noop::IndexOf(handle));
  *modemStatus = FT_MODEM_DSR;
  return FT_OK;
}

// Keeps no open state: the handle still points at its table entry, and opening the index again
// returns the same pointer.
FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
  noop::Record(Op::Close, noop::IndexOf(handle));
  return FT_OK;
}

}  // extern "C"

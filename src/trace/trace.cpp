// The wire trace. The seam table holds the linked driver's operations; when
// HALVEX_TRACE names a file at load, it holds the operations below instead,
// each of which calls the driver's, times it and writes its line. Lines
// collect in a fixed buffer that goes to the file at the end of each entry
// point, when it is full, and at unload: a caller that crashes leaves the
// trace whole up to its last completed entry point.
#define HALVEX_SEAM_DIRECT
#include "trace/trace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/seam.h"
#include "driver/trace_line.h"

#ifndef HALVEX_LIBRARY_VERSION
#define HALVEX_LIBRARY_VERSION "unknown"
#endif

namespace halvex {

// constexpr: the table is filled by the loader's relocations, before any
// code of the library runs.
constexpr Seam kLinkedDriver = {
    &::FT_ListDevices,     &::FT_Open,           &::FT_SetTimeouts, &::FT_GetDeviceInfo,
    &::FT_SetLatencyTimer, &::FT_SetFlowControl, &::FT_SetBaudRate, &::FT_SetDataCharacteristics,
    &::FT_SetDtr,          &::FT_Write,          &::FT_Read,        &::FT_GetModemStatus,
    &::FT_Close,
};
Seam DriverSeam = kLinkedDriver;

namespace trace {

bool Active = false;

namespace {

using trace_line::Text;
using Clock = std::chrono::steady_clock;

constexpr size_t kBufferBytes = 16384;
constexpr size_t kLineBytes = 1024;

std::FILE *file = nullptr;
bool ownFile = false;
char buffer[kBufferBytes];
size_t used = 0;
Clock::time_point origin;

uint64_t MicrosecondsSince(Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

void Flush() {
  if (file == nullptr || used == 0) return;
  std::fwrite(buffer, 1, used, file);
  std::fflush(file);
  used = 0;
}

void Append(const char *line, size_t n) {
  if (used + n > kBufferBytes) Flush();
  std::memcpy(buffer + used, line, n);
  used += n;
}

// "SECONDS.MICROSECONDS " since the trace began.
void Stamp(Text &t, Clock::time_point at) {
  const auto us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(at - origin).count());
  char fraction[8];
  uint64_t rest = us % 1000000;
  for (int i = 5; i >= 0; --i, rest /= 10) fraction[i] = static_cast<char>('0' + rest % 10);
  fraction[6] = '\0';
  t.Dec(us / 1000000).Put('.').Put(fraction).Put(' ');
}

void End(Text &t, char *line) {
  t.Put('\n');
  Append(line, static_cast<size_t>(t.at - line));
}

// One operation's line: the time it began, what the library passed, the
// status and the driver's outputs, and how long it took.
struct Timed {
  char line[kLineBytes];
  Text t{line, sizeof line};
  Clock::time_point start = Clock::now();
  Timed() {
    Stamp(t, start);
    t.Put("  ");
  }
  void Finish() {
    t.Put(" +").Dec(MicrosecondsSince(start)).Put("us");
    End(t, line);
  }
};

// An operation whose driver hands back nothing but its status: the line is
// what the library passed, as `In` writes it, and the status. `A`, the
// arguments after the handle, come from the table entry it fills.
template <auto In, auto Op, typename... A>
FT_STATUS FT_CALL StatusOnly(FT_HANDLE h, A... args) {
  Timed op;
  In(op.t, h, args...);
  const FT_STATUS status = (kLinkedDriver.*Op)(h, args...);
  trace_line::Status(op.t, status);
  op.Finish();
  return status;
}

FT_STATUS FT_CALL ListDevices(void *count, void *unused, uint32_t flags) {
  Timed op;
  trace_line::ListDevicesIn(op.t, flags);
  const FT_STATUS status = kLinkedDriver.listDevices(count, unused, flags);
  trace_line::Status(op.t, status);
  if (status == FT_OK && count != nullptr) {
    uint32_t n = 0;
    std::memcpy(&n, count, sizeof n);
    op.t.Key("count").Dec(n);
  }
  op.Finish();
  return status;
}

FT_STATUS FT_CALL Open(int index, FT_HANDLE *handle) {
  Timed op;
  trace_line::OpenIn(op.t, index);
  const FT_STATUS status = kLinkedDriver.open(index, handle);
  trace_line::Status(op.t, status);
  if (status == FT_OK && handle != nullptr) op.t.Handle(*handle);
  op.Finish();
  return status;
}

FT_STATUS FT_CALL GetDeviceInfo(FT_HANDLE h, uint32_t *type, uint32_t *usbId, char *serial, char *description,
                                void *unused) {
  Timed op;
  trace_line::GetDeviceInfoIn(op.t, h);
  const FT_STATUS status = kLinkedDriver.getDeviceInfo(h, type, usbId, serial, description, unused);
  trace_line::Status(op.t, status);
  if (status == FT_OK) {
    if (type != nullptr) op.t.Key("type").Dec(*type);
    if (usbId != nullptr) op.t.Key("id").Hex(*usbId, 8);
    if (serial != nullptr) op.t.Key("serial").Quoted(serial, 16);
    if (description != nullptr) op.t.Key("desc").Quoted(description, 64);
  }
  op.Finish();
  return status;
}

// The counts of a write and a read are written whatever the status: the
// identity query of an open looks at the count alone.
FT_STATUS FT_CALL Write(FT_HANDLE h, void *bytes, uint32_t n, uint32_t *written) {
  Timed op;
  trace_line::WriteIn(op.t, h, bytes, n);
  const FT_STATUS status = kLinkedDriver.write(h, bytes, n, written);
  trace_line::Status(op.t, status);
  if (written != nullptr) op.t.Key("written").Dec(*written);
  op.Finish();
  return status;
}

FT_STATUS FT_CALL Read(FT_HANDLE h, void *bytes, uint32_t n, uint32_t *received) {
  Timed op;
  trace_line::ReadIn(op.t, h, n);
  const FT_STATUS status = kLinkedDriver.read(h, bytes, n, received);
  trace_line::Status(op.t, status);
  if (received != nullptr) {
    op.t.Key("read").Dec(*received).Put(' ');
    op.t.Bytes(bytes, bytes != nullptr ? (*received < n ? *received : n) : 0);
  }
  op.Finish();
  return status;
}

FT_STATUS FT_CALL GetModemStatus(FT_HANDLE h, uint32_t *modemStatus) {
  Timed op;
  trace_line::GetModemStatusIn(op.t, h);
  const FT_STATUS status = kLinkedDriver.getModemStatus(h, modemStatus);
  trace_line::Status(op.t, status);
  if (status == FT_OK && modemStatus != nullptr) op.t.Key("modem").Hex(*modemStatus, 2);
  op.Finish();
  return status;
}

constexpr Seam kTracing = {
    &ListDevices,
    &Open,
    &StatusOnly<trace_line::SetTimeoutsIn, &Seam::setTimeouts>,
    &GetDeviceInfo,
    &StatusOnly<trace_line::SetLatencyTimerIn, &Seam::setLatencyTimer>,
    &StatusOnly<trace_line::SetFlowControlIn, &Seam::setFlowControl>,
    &StatusOnly<trace_line::SetBaudRateIn, &Seam::setBaudRate>,
    &StatusOnly<trace_line::SetDataCharacteristicsIn, &Seam::setDataCharacteristics>,
    &StatusOnly<trace_line::SetDtrIn, &Seam::setDtr>,
    &Write,
    &Read,
    &GetModemStatus,
    &StatusOnly<trace_line::CloseIn, &Seam::close>,
};

void Mark(const char *what) {
  char line[kLineBytes];
  Text t(line, sizeof line);
  Stamp(t, Clock::now());
  t.Put(what);
  End(t, line);
}

}  // namespace

void Enter(const char *name, const Arg *args, int count) {
  Active = false;
  char line[kLineBytes];
  Text t(line, sizeof line);
  Stamp(t, Clock::now());
  t.Put("> ").Put(name).Put('(');
  for (int i = 0; i < count; ++i) {
    if (i != 0) t.Put(", ");
    switch (args[i].kind) {
      case Arg::kByte: t.Hex(static_cast<uint64_t>(args[i].value), 2); break;
      case Arg::kPointer: t.Put(args[i].value != 0 ? "&" : "NULL"); break;
      case Arg::kInt:
      case Arg::kWord: t.Signed(args[i].value); break;
    }
  }
  t.Put(')');
  End(t, line);
}

void Leave(const char *name, int32_t result) {
  char line[kLineBytes];
  Text t(line, sizeof line);
  Stamp(t, Clock::now());
  t.Put("< ").Put(name).Put(" = ").Signed(result);
  End(t, line);
  Flush();
  Active = true;
}

namespace {

// A program that runs with more rights than its caller (set-user-ID,
// capabilities) takes no trace: the path comes from the caller's
// environment, and the file is created or truncated.
const char *TracePath() {
#if defined(__GLIBC__)
  return secure_getenv("HALVEX_TRACE");
#else
  return std::getenv("HALVEX_TRACE");
#endif
}

}  // namespace

void Load() {
  const char *path = TracePath();
  if (path == nullptr || path[0] == '\0' || file != nullptr) return;
  if (std::strcmp(path, "-") == 0) {
    file = stderr;
  } else {
    file = std::fopen(path, "w");
    if (file == nullptr) {
      std::fprintf(stderr, "halvex: cannot open the trace file %s: %s; the library works on without a trace\n", path,
                   std::strerror(errno));
      return;
    }
    ownFile = true;
    // Lines go out when the buffer above says so, not when stdio's would.
    std::setvbuf(file, nullptr, _IONBF, 0);
  }
  origin = Clock::now();
  char line[kLineBytes];
  Text t(line, sizeof line);
  t.Put(trace_line::kFormatName).Put(' ').Dec(trace_line::kFormatVersion).Put(" halvex ").Put(HALVEX_LIBRARY_VERSION);
  End(t, line);
  Flush();
  DriverSeam = kTracing;
  Active = true;
}

void BeginUnload() {
  if (file == nullptr) return;
  Active = false;
  Mark("> (unload)");
}

void EndUnload() {
  if (file == nullptr) return;
  Mark("< (unload)");
  Flush();
  DriverSeam = kLinkedDriver;
  if (ownFile) std::fclose(file);
  file = nullptr;
  ownFile = false;
}

}  // namespace trace
}  // namespace halvex

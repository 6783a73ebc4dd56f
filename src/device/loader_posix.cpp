// The shared object's load and unload hooks on POSIX systems.
#include <unistd.h>

#include "device/device.h"
#include "trace/trace.h"

namespace halvex {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {
__attribute__((constructor)) void Load() {
  trace::Load();
  OnProcessAttach();
}
__attribute__((destructor)) void Unload() {
  trace::BeginUnload();
  OnProcessDetach();
  trace::EndUnload();
}
}  // namespace

}  // namespace halvex

// The shared object's load and unload hooks on POSIX systems.
#include <unistd.h>

#include "device/device.h"

namespace halvex {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

namespace {
__attribute__((constructor)) void Load() { OnProcessAttach(); }
__attribute__((destructor)) void Unload() { OnProcessDetach(); }
}  // namespace

}  // namespace halvex

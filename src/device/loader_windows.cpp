// The DLL's load and unload hooks on Windows; loader_posix.cpp is the same
// for a shared object.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "device/device.h"
#include "trace/trace.h"

namespace halvex {

uint32_t CurrentProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

}  // namespace halvex

// Attach makes every slot free, once; detach, also at the end of the process,
// closes the boards this process opened, in slot order. Thread notifications
// change nothing. Every notification reports success, so loading the DLL
// never fails because of it.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      halvex::trace::Load();
      halvex::OnProcessAttach();
      break;
    case DLL_PROCESS_DETACH:
      halvex::trace::BeginUnload();
      halvex::OnProcessDetach();
      halvex::trace::EndUnload();
      break;
    default: break;
  }
  return TRUE;
}

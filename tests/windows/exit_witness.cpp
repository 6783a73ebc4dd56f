// Built into the fake ftd2xx.dll: when a process ends, writes which
// devices were closed to the file that HALVEX_EXIT_WITNESS names, one
// enumeration index a line, in the order of the closes. halvex.dll depends
// on this DLL, so its own detach, which closes the boards, has run by then.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "support/fake_driver.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  const char *path = std::getenv("HALVEX_EXIT_WITNESS");
  if (path == nullptr || path[0] == '\0') return TRUE;
  if (std::FILE *file = std::fopen(path, "w")) {
    for (const fake::Call &call : fake::bus().Calls(fake::Op::Close)) std::fprintf(file, "%d\n", call.device);
    std::fclose(file);
  }
  return TRUE;
}

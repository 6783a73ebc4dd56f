// The simulator library loaded and unloaded again and again, as a plug-in
// host does: each unload closes the boards it left open and frees the
// simulated bus, so nothing piles up. Run under valgrind by the memcheck
// stage, which fails on any definite or indirect loss; on its own it checks
// that the heap in use stays flat.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>

namespace {

int Cycle(const char *path) {
  void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    return 1;
  }
  const auto open = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "DioOpen"));
  const auto version = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(library, "DioGetVersion"));
  // Boards 0 and 1 answer, and stay open for the unload to close.
  const bool answered =
      open != nullptr && version != nullptr && open(0) == 0 && open(1) == 1 && version(1) == 0x01020003;
  dlclose(library);
  if (!answered) std::fprintf(stderr, "the simulated boards did not answer\n");
  return answered ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH-OF-THE-SIMULATOR-LIBRARY\n", argv[0]);
    return 2;
  }
  // The first few loads set up what the loader keeps for good.
  for (int i = 0; i < 5; ++i) {
    if (Cycle(argv[1]) != 0) return 1;
  }
  const std::size_t before = mallinfo2().uordblks;
  constexpr int kCycles = 20;
  for (int i = 0; i < kCycles; ++i) {
    if (Cycle(argv[1]) != 0) return 1;
  }
  const std::size_t after = mallinfo2().uordblks;
  const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
  std::printf("%d loads and unloads: heap in use %zu bytes before, %zu after\n", kCycles, before, after);
  if (grown > 1024) {
    std::fprintf(stderr, "the heap grew by %lld bytes: each load leaves something behind\n", grown);
    return 1;
  }
  return 0;
}

// Every entry point, on an open board and on a closed one, with a counting
// malloc and operator new in front of the C library's: the library must
// allocate nothing. Exits 1 if any call allocated, 2 if the hook would not
// have seen an allocation at all.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cases.h"
#include "halvex.h"

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

bool armed = false;
std::size_t allocations = 0;

inline void Count() {
  if (armed) ++allocations;
}

}  // namespace

// The executable's definitions come before the C library's for every shared
// object of the process, the library under test included.
extern "C" {
void *malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void *realloc(void *pointer, std::size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}
void *aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void *memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **pointer, std::size_t alignment, std::size_t size) {
  Count();
  *pointer = __libc_memalign(alignment, size);
  return *pointer == nullptr ? ENOMEM : 0;
}
void free(void *pointer) { __libc_free(pointer); }
}

void *operator new(std::size_t size) {
  Count();
  if (void *p = __libc_malloc(size)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t size) { return operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  Count();
  return __libc_malloc(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
void operator delete(void *pointer) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer) noexcept { __libc_free(pointer); }
void operator delete(void *pointer, std::size_t) noexcept { __libc_free(pointer); }
void operator delete[](void *pointer, std::size_t) noexcept { __libc_free(pointer); }

namespace {

template <typename F>
std::size_t AllocationsOf(F &&run) {
  allocations = 0;
  armed = true;
  run();
  armed = false;
  return allocations;
}

// Allocations made inside other shared objects, the C library's and the C++
// library's, must reach the counter, or a count of 0 would prove nothing.
bool HookSeesAllocations() {
  volatile std::size_t length = 100;
  const std::size_t inC = AllocationsOf([&] { std::free(strdup(std::string(length, 'x').c_str())); });
  const std::size_t inCxx = AllocationsOf([&] { std::string s(length, 'x'); });
  return inC >= 2 && inCxx >= 1;
}

}  // namespace

int main() {
  if (!HookSeesAllocations()) {
    std::fprintf(stderr, "alloc_check: the counting hook does not see allocations; nothing was checked\n");
    return 2;
  }
  std::vector<std::string> failures;
  std::size_t runs = 0;
  for (const bench::Case &c : bench::Cases()) {
    if (!bench::Prepare(c)) {
      failures.push_back(std::string(c.name) + ": the board did not open");
      continue;
    }
    const std::size_t open = AllocationsOf(c.library);
    bench::Release();
    // With the board closed every entry point fails at the lookup; the open
    // cases search again.
    const std::size_t closed = AllocationsOf(c.library);
    bench::Release();
    runs += 2;
    if (open != 0 || closed != 0) {
      failures.push_back(std::string(c.name) + ": " + std::to_string(open) + " allocations with the board open, " +
                         std::to_string(closed) + " with it closed");
    }
  }
  // Searches that find nothing, and IDs and lengths that are turned away.
  const std::size_t refused = AllocationsOf([] {
    DioOpen(bench::kBoard + 1);
    DioOpen(-1);
    DioOpen(128);
    DioOption(bench::kBoard, 16, nullptr, 0, nullptr);
    DioPGSetData(200, 16, nullptr);
    DioClose(200);
    DioCloseAll();
  });
  ++runs;
  if (refused != 0) failures.push_back("refused calls: " + std::to_string(refused) + " allocations");

  for (const std::string &failure : failures) std::fprintf(stderr, "alloc_check: %s\n", failure.c_str());
  std::printf("alloc_check: %zu cases, %zu runs, %zu with allocations\n", bench::Cases().size(), runs, failures.size());
  return failures.empty() ? 0 : 1;
}

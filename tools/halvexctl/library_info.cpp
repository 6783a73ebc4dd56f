/*
 * Finds the module that holds the library's DioOpen, then takes its path from the dynamic loader
 * and its version and driver from a note in its program headers. LoadedLibrary settles the
 * address; FromModule, called back for one loaded module after another, looks for the one around
 * that address and leaves the note's text in the shared Search. On platforms other than Linux all
 * three strings stay empty.
 */
#include "library_info.h"

#include <cstdint>
#include <cstring>

#include "halvex.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <link.h>
#define HALVEXCTL_HAVE_NOTES 1
#endif

namespace halvexctl {
namespace {

#ifdef HALVEXCTL_HAVE_NOTES
struct Search {
  std::uintptr_t address;  // of an entry point of the library
  std::string text;        // the note's text, once found
};

// Note names and texts are padded to 4 bytes: 7 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Walks the notes of the module that holds search->address.
int FromModule(dl_phdr_info *info, std::size_t, void *data) {
  auto *search = static_cast<Search *>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && search->address >= start && search->address < start + ph.p_memsz) holds = true;
  }
  // 0 lets dl_iterate_phdr go on to the next module. Once the module is found the walk ends with
  // 1, note or no note, as no other module can hold the address.
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto *at = reinterpret_cast<const unsigned char *>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char *end = at + ph.p_memsz;
    while (at + 12 <= end) {
      std::uint32_t nameSize, textSize, type;
      std::memcpy(&nameSize, at, 4);
      std::memcpy(&textSize, at + 4, 4);
      std::memcpy(&type, at + 8, 4);
      const unsigned char *name = at + 12;
      const unsigned char *text = name + Align4(nameSize);
      if (text + textSize > end) break;
      // The 7 bytes of the name include its closing NUL; textSize - 1 drops the one that ends the
      // text.
      if (type == 1 && nameSize == 7 && std::memcmp(name, "halvex", 7) == 0 && textSize > 0) {
        search->text.assign(reinterpret_cast<const char *>(text), textSize - 1);
        return 1;
      }
      at = text + Align4(textSize);
    }
  }
  return 1;
}
#endif

}  // namespace

LibraryInfo LoadedLibrary() {
  LibraryInfo info;
#ifdef HALVEXCTL_HAVE_NOTES
  // The library's own DioOpen: in a program built without PIE, &DioOpen may
  // be a stub in the program.
  auto address = reinterpret_cast<std::uintptr_t>(&DioOpen);
  // RTLD_NOLOAD yields a handle only when the library is already loaded, so the dlclose below just
  // gives back that extra reference.
  if (void *library = dlopen("libhalvex.so.1", RTLD_NOW | RTLD_NOLOAD)) {
    if (void *symbol = dlsym(library, "DioOpen")) address = reinterpret_cast<std::uintptr_t>(symbol);
    dlclose(library);
  }
  Dl_info where{};
  if (dladdr(reinterpret_cast<void *>(address), &where) != 0 && where.dli_fname != nullptr) info.path = where.dli_fname;
  Search search{address, {}};
  dl_iterate_phdr(FromModule, &search);
  // "1.2 sim" gives version "1.2" and driver "sim"; a text without a space leaves both empty.
  const auto space = search.text.find(' ');
  if (space != std::string::npos) {
    info.version = search.text.substr(0, space);
    info.driver = search.text.substr(space + 1);
  }
#endif
  return info;
}

}  // namespace halvexctl

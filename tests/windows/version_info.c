/* Reads halvex.dll's version resource through the loader's own API, as
 * Explorer and installers do, and prints it:
 *   FileVersion 1.0.0.0 ProductVersion 1.0.0.0 "1.0.0" "halvex: ..." "...MIT License."
 * Usage: version_info.exe <halvex.dll> */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

/* Prints the numeric versions from the fixed block and three strings from one string table. Text
   returns a pointer into the loaded resource, not a copy, so the buffer must outlive its use; a
   missing or empty string becomes "". */
static const char *Text(void *info, const char *name) {
  char path[96];
  char *value = NULL;
  UINT length = 0;
  snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
  if (!VerQueryValueA(info, path, (void **)&value, &length) || length == 0) return "";
  return value;
}

int main(int argc, char **argv) {
  /* Wrong usage exits with 2, a resource that can't be read with 1. */
  if (argc != 2) return 2;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
  if (size == 0) {
    fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  void *info = malloc(size);
  if (info == NULL || !GetFileVersionInfoA(argv[1], 0, size, info)) return 1;
  VS_FIXEDFILEINFO *fixed = NULL;
  UINT length = 0;
  /* The root block holds the fixed info; the length is checked before any field is read. */
  if (!VerQueryValueA(info, "\\", (void **)&fixed, &length) || length < sizeof *fixed) return 1;
  /* Each 32-bit field packs two numbers, high word first: 0x00010000 in the MS field prints as
     1.0. */
  printf("FileVersion %lu.%lu.%lu.%lu ProductVersion %lu.%lu.%lu.%lu \"%s\" \"%s\" \"%s\"\n",
         (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
         (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS),
         (unsigned long)HIWORD(fixed->dwProductVersionMS), (unsigned long)LOWORD(fixed->dwProductVersionMS),
         (unsigned long)HIWORD(fixed->dwProductVersionLS), (unsigned long)LOWORD(fixed->dwProductVersionLS),
         Text(info, "ProductVersion"), Text(info, "FileDescription"), Text(info, "LegalCopyright"));
  /* Only now, since the printed strings lay inside this buffer. */
  free(info);
  return 0;
}

// The library's version and the driver it was built with, as an ELF note
// (owner "halvex", type 1, text "VERSION DRIVER"; `readelf -n` shows it).
// A program that loads the library can read it from memory, so telling
// which build it runs on needs no entry point.
#if defined(__ELF__) && defined(HALVEX_NOTE_VERSION) && defined(HALVEX_NOTE_DRIVER)
__asm__(
    ".pushsection .note.halvex,\"a\",@note\n"
    ".balign 4\n"
    ".long 7\n"        // the owner's length, with its NUL
    ".long 2f - 1f\n"  // the text's length, with its NUL
    ".long 1\n"
    ".asciz \"halvex\"\n"
    ".balign 4\n"
    "1: .asciz \"" HALVEX_NOTE_VERSION " " HALVEX_NOTE_DRIVER
    "\"\n"
    "2: .balign 4\n"
    ".popsection\n");
#endif
